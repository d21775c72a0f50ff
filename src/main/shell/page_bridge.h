// PageBridge: the native end of nativeBridge.
//
// attach() injects the bridge script (with the run's key) at document start into the main frame
// of the program's own page only, and listens on the "zelvan" script-message channel. Each
// message must come while the view shows the program's page and carry the key; otherwise it is
// dropped without an answer. Commands go to the command table, the window's operations
// ("plugin:...") to WindowOperations; anything else named "plugin:" is refused by the ACL. The
// bridge script also reports the page's language ("plugin:window|language") whenever the page
// switches it, so that native dialogs speak it too.
//
// Threading: attach and every GTK/WebKit call happen on the main thread. answer() and the event
// queue may be used from any thread: they hand their text to the main thread with g_idle_add,
// where it is passed to the page as a function argument and parsed there with JSON.parse.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "main/command_reply.h"
#include "main/command_table.h"
#include "main/event_queue.h"
#include "main/native_texts.h"
#include "main/window_operations.h"

typedef struct _WebKitWebView WebKitWebView;

namespace zelvan {

class PageBridge {
 public:
  explicit PageBridge(std::string key);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The program's EventEmitter; alive as long as the bridge.
  std::shared_ptr<EventQueue> events() const { return events_; }

  // Before the view loads its first page. `commands`, `window` and `language` must outlive the
  // bridge; `language` follows what the page reports and is read by the native dialogs.
  void attach(WebKitWebView* view, const CommandTable& commands, WindowOperations& window,
              UiLanguage& language);

 private:
  void on_message(const char* text);
  Reply reply_for(const std::string& name, int64_t id);
  void post_answer(uint64_t page, int64_t id, const CommandAnswer& answer);
  void page_changed();

  static void on_script_message(void* manager, void* result, void* self);
  static void on_load_changed(WebKitWebView* view, int event, void* self);
  static int drain_events(void* self);
  static int deliver_answer(void* pending);

  std::string key_;
  std::shared_ptr<EventQueue> events_;
  const CommandTable* commands_ = nullptr;
  WindowOperations* window_ = nullptr;
  UiLanguage* language_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Bumped at each page load, so answers to a page that is gone are not given to its successor.
  std::atomic<uint64_t> page_{1};
};

}  // namespace zelvan
