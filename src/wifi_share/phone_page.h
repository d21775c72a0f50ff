// The files of the phone's pages (the folder phone_page/ beside this code: the listing and the
// refusal templates, their style sheet, the listing's script and the drawn icons), bundled into
// the program when it is built, and the filling of their templates.
//
// A template file is cut into parts, each opened by a line `<!-- part NAME -->` and running to
// the next such line; the text before the first part is the file's own comment. A part's slots
// are written "{{name}}" and take text that is already HTML (escaped where it must be).
//
//   std::string card = fill_template(template_part(phone_page_file("listing.html"), "card"),
//                                    {{"name", html_escape(name)}, {"size", size}});
//
// The hashes that let the pages' inline style and script run are made from these same files at
// build time (phone_page_hashes.h, see phone_page/make_page_hashes.cpp).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "wifi_share/share_request.h"

namespace zelvan {

// The bytes of a bundled file, kept for the life of the program. A name the bundle does not hold
// is a programming error (std::logic_error).
std::string_view phone_page_file(std::string_view name);

// The part NAME of a template file's text; std::logic_error when it has none.
std::string_view template_part(std::string_view file_text, std::string_view name);

struct TemplateSlot {
  std::string_view name;
  std::string_view value;
};

// `part` with each "{{name}}" replaced by its slot's value, written as it is (a value is never
// searched for slots itself). A slot name the part uses but `slots` lacks is a programming error
// (std::logic_error); slots the part does not use are ignored.
std::string fill_template(std::string_view part, std::initializer_list<TemplateSlot> slots);
// The same, appended to `out`.
void append_filled(std::string& out, std::string_view part, std::initializer_list<TemplateSlot> slots);

// `part` cut at its slot `name` into the text before and after it, for a long value that is
// better written straight into the output between the two; std::logic_error without the slot.
std::pair<std::string_view, std::string_view> split_at_slot(std::string_view part, std::string_view name);

// The pages' font, the window's own Vazirmatn at weights 400 and 700, at these two fixed targets
// (style.css names them). They are the only answers given without the share's code: a style
// sheet cannot carry the code, and the font is the same for every share and every phone. The
// root path is always the listing, so no shared file can be hidden behind them.
inline constexpr std::string_view kPageFontTargets[] = {"/?font=vazirmatn-400", "/?font=vazirmatn-700"};

// The font asked for by exactly one of kPageFontTargets, cached by the phone for a year; nullopt
// for any other target, and when the program was built without the fonts (`npm ci` brings them).
std::optional<ShareAnswer> page_font_answer(std::string_view target);

}  // namespace zelvan
