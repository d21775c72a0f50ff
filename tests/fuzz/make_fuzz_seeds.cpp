// Writes the seed corpora of the fuzz targets: small inputs that already reach deep into each
// target (valid streams and records from the test-stream builder, with the damage that the
// engine must recover from; names in every encoding; share targets and bridge messages), so that
// fuzzing starts from there rather than from random bytes. Each seed is named after what it
// carries.
//
//   make_fuzz_seeds tests/fuzz/corpus     -> corpus/<target>/<seed>, replacing seeds of the same name
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "extractor/folder_ledger.h"
#include "extractor/kept_state.h"
#include "support/file_bytes.h"
#include "support/random_bytes.h"
#include "support/record_builder.h"
#include "support/test_stream_builder.h"

namespace {

using namespace zelvan::test;
namespace fs = std::filesystem;

// The corpus folder of one target. Each seed becomes one file in it, named after its label, so the
// labels given to one folder must differ: of two equal ones the first would be lost.
struct Seeds {
  fs::path folder;
  void add(const std::string& name, const std::string& bytes) const {
    // Done on each call, so callers need no set-up, and a folder that already exists is left as it
    // is. Just `folder` is made, so a seed name with a '/' in it would have no folder to go to.
    fs::create_directories(folder);
    write_file(folder / name, bytes);
  }
};

// The bytes climb from `first` for 23 steps and start over: 'a' gives 'a' to 'w', then 'a' again.
// A start of 'k' passes the end of ASCII ('k' + 22 is 0x81), so the longer bodies from such
// letters hold high bytes too.
std::string text_body(size_t size, char first) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(first + static_cast<char>(i % 23));
  return body;
}

// Low byte first, the order in which InputFields::u16() reads: 1128 (0x0468) becomes 0x68 0x04.
std::string u16le(uint16_t value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }

// A body that holds the magic followed by bytes that are not a valid header.
std::string body_with_false_magic() {
  // The false magic comes 100 bytes into the payload, so a parser that looks for the magic inside
  // a payload meets it before the record's real end and has to turn it down by the 18 bytes of
  // 0xFF behind it.
  return text_body(100, 'a') + std::string(kRecordMagicBytes) + std::string(18, '\xFF') + text_body(60, 'k') +
         "\xCA\xFE\xC0" + text_body(20, 'q');
}

// ---- extraction: [flags] [first recording's length if two] stream

std::string session_input(uint8_t flags, const std::string& stream, size_t split = 0) {
  std::string input(1, static_cast<char>(flags));
  // The target reads a length just when bit 0 is set, so the two must agree: a length written
  // without the flag would become the first two bytes of the stream. A split must fit 16 bits; one
  // beyond the stream's end is cut to the stream's length by the target and leaves the second
  // recording empty.
  if (flags & 1) input += u16le(static_cast<uint16_t>(split));
  return input + stream;
}

void extraction_seeds(const Seeds& seeds) {
  const std::string two_files =
      record_bytes("a.txt", text_body(600, 'a')) + record_bytes("sub/b.bin", random_bytes(1500, 1));
  const std::string plain = TsStreamBuilder().add_pat_pmt().add_data(two_files).build();
  seeds.add("two_files", session_input(0, plain));
  seeds.add("two_files_single_copy", session_input(2, plain));
  // 1128 bytes, six packets of 188, go to the first recording, so the second one starts on a
  // packet boundary.
  seeds.add("two_recordings_split_at_packet", session_input(1, plain, 188 * 6));
  // 1017 bytes: the cut falls 77 bytes into the sixth packet, so neither recording holds that
  // packet whole. Flags 3 sets both bits, two recordings and the single best copy.
  seeds.add("two_recordings_split_mid_packet", session_input(3, plain, 188 * 5 + 77));

  PesOptions ac3;
  ac3.ac3_prefix = true;
  ac3.data_per_pes = 500;
  seeds.add("ac3_prefix",
            session_input(0, TsStreamBuilder().pes_options(ac3).add_pat_pmt().add_data(two_files).build()));
  // Built without add_pat_pmt(), so no tables announce which PID carries the data. A unit of 192
  // or 204 bytes is a 188-byte packet with 4 or 16 bytes more, so the packet spacing has to be
  // found from the bytes.
  seeds.add("units_of_192", session_input(0, TsStreamBuilder().add_data(two_files).unit_size(192).build()));
  seeds.add("units_of_204", session_input(2, TsStreamBuilder().add_data(two_files).unit_size(204).build()));
  seeds.add("bare_payload", session_input(0, TsStreamBuilder().add_bare_payload(two_files).build()));

  // Three copies of one file, each missing other packets: assembly puts it together.
  {
    const std::string record = record_bytes("repaired.bin", random_bytes(2000, 2));
    TsStreamBuilder b;
    PesOptions small;
    small.data_per_pes = 400;
    b.pes_options(small).add_pat_pmt();
    for (int copy = 0; copy < 3; ++copy) {
      // Taken anew for each copy, so the drop below counts from that copy's own first packet,
      // whatever the earlier copies, drops and foreign packets added up to.
      const size_t first = b.packet_count();
      b.add_data(record).add_other_pid(0x200, 2);
      // Drops the copy's packet 2, 5 or 8, counted from 0. The 2000 bytes need at least 11 packets
      // of at most 184 payload bytes, so each drop lands inside the record, and what one copy
      // lacks the other two still carry.
      b.drop_packet(first + 2 + static_cast<size_t>(copy) * 3);
    }
    seeds.add("copies_with_losses", session_input(0, b.build()));
    seeds.add("copies_with_losses_single_copy", session_input(2, b.build()));
  }
  {
    RecordSpec cut = record_spec("cut.txt", text_body(300, 'c'));
    cut.payload_size = 800;  // a new record follows before the declared end
    RecordSpec lying_name = record_spec("report.pdf", "");
    // The name has 10 bytes but 40 are declared, and there is no body: a reader that believes the
    // length takes 30 bytes of the record that follows as part of the name.
    lying_name.name_len = 40;
    RecordSpec rejected = record_spec("x", "y");
    // One more than 4 GiB. Cut to 32 bits it would read as 1, exactly the size of the body "y", so
    // a reader that narrows the size would take this record for a sound one.
    rejected.payload_size = 4294967297ull;
    RecordSpec second = record_spec("second_magic.txt", text_body(90, 's'));
    second.second_magic = true;
    const std::string records = record_bytes(cut) + record_bytes("false_magic.txt", body_with_false_magic()) +
                                record_bytes(lying_name) + record_bytes("after.txt", "after") +
                                record_bytes(rejected) + record_bytes(second) + record_bytes("empty.txt", "");
    TsStreamBuilder b;
    b.add_pat_pmt().add_null_packets(2).add_data(records).add_other_pid(0x300, 3);
    b.add_garbage("\x47\x00\x11 not a packet")
        .mark_next_discontinuity()
        .add_data(record_bytes("late.txt", "late"));
    seeds.add("resync_false_magic_damaged_name", session_input(0, b.build()));
  }
  {
    // The byte order mark, then "name.txt" as little-endian UTF-16 and one NUL unit: 9 units, 18
    // bytes. The length is given because the text holds NULs, at the first of which a plain
    // literal would end.
    const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("n\0a\0m\0e\0.\0t\0x\0t\0\0\0", 18);
    // The records also clash with each other: "docs" is a file here and a folder in
    // "docs/readme.txt", and one path cannot be both. The name in Windows-1256 is not valid UTF-8,
    // as 0xC7 needs a continuation byte after it and 0xE1 is none.
    const std::string records =
        record_bytes(utf16, "utf16") + record_bytes("\xC7\xE1\xDA\xD1\xC8\xED\xC9.txt", "arabic 1256") +
        record_bytes(std::string(600, 'L') + ".txt", "long name") +
        record_bytes("../../escape.txt", "climb") + record_bytes("CON.txt", "device") +
        record_bytes("docs", "a file named as a folder") + record_bytes("docs/readme.txt", "inside");
    seeds.add("names_of_every_kind", session_input(0, TsStreamBuilder().add_data(records).build()));
  }
  {
    // A truncated copy first, the whole one later: a promotion.
    const std::string body = text_body(1200, 'p');
    RecordSpec truncated = record_spec("promoted.txt", body.substr(0, 500));
    // Declares the full 1200 bytes while carrying 500, so the first copy names the same file and
    // size as the later ones but lacks the last 700 bytes.
    truncated.payload_size = body.size();
    TsStreamBuilder b;
    b.add_data(record_bytes(truncated))
        .add_data(record_bytes("promoted.txt", body))
        .add_data(record_bytes("promoted.txt", body))
        .truncate_end(100);
    seeds.add("promotion_and_cut_end", session_input(1, b.build(), 188 * 9));
  }
}

// ---- record parser and record store (one corpus): [flags] [seed] [losses] 4 bytes per loss, stream

std::string parser_input(uint8_t flags, uint8_t seed, const std::vector<std::string>& losses,
                         const std::string& stream) {
  // The number of losses takes one byte, so at most 255 can be given. It tells where the 4-byte
  // losses end and the stream begins, so loss() must keep to exactly 4 bytes.
  std::string input{static_cast<char>(flags), static_cast<char>(seed), static_cast<char>(losses.size())};
  for (const auto& loss : losses) input += loss;
  return input + stream;
}

// Two bytes of position, one of gap, one of flags (bit 0 `after_break`, bit 1 `new_epoch`):
// loss(200, 8, true, false) gives C8 00 08 01.
std::string loss(uint16_t before, uint8_t gap_units, bool after_break, bool new_epoch) {
  return u16le(before) + std::string{static_cast<char>(gap_units),
                                     static_cast<char>((after_break ? 1 : 0) | (new_epoch ? 2 : 0))};
}

void parser_seeds(const Seeds& seeds) {
  const std::string honest = record_bytes("a.txt", text_body(300, 'a')) +
                             record_bytes("b/c.bin", random_bytes(700, 3)) + record_bytes("empty", "");
  seeds.add("honest_records", parser_input(0, 1, {}, honest));
  seeds.add("honest_records_single_copy", parser_input(1, 2, {}, honest));
  // Bit 0 is the single copy choice, as in the seed above; the number shifted past it says which
  // fsync fails. Here that makes 3, and 4 for the second fsync with bit 0 clear.
  seeds.add("fsync_fails_first", parser_input(1 | (1 << 1), 3, {}, honest));
  seeds.add("fsync_fails_second_assembling", parser_input(2 << 1, 4, {}, honest));

  RecordSpec cut = record_spec("cut.txt", text_body(150, 'c'));
  cut.payload_size = 400;
  RecordSpec lying_name = record_spec("report.pdf", "");
  lying_name.name_len = 40;
  RecordSpec zero_name = record_spec("", "zz");
  RecordSpec second = record_spec("second.txt", text_body(50, 's'));
  second.second_magic = true;
  // The payload's last bytes are the magic, and the next record follows at once, so two magics
  // stand back to back and just the second one opens a record.
  RecordSpec ends_with_magic =
      record_spec("tail_magic.bin", text_body(30, 't') + std::string(kRecordMagicBytes));
  const std::string damage = record_bytes(cut) + record_bytes("fp.txt", body_with_false_magic()) +
                             record_bytes(lying_name) + record_bytes("ok.txt", "ok") +
                             record_bytes(zero_name) + record_bytes(second) + record_bytes(ends_with_magic) +
                             record_bytes("next.txt", "n") + "\xCA\xFE\xC0\xDE";
  seeds.add("resync_false_magic_damaged_name", parser_input(0, 5, {}, damage));
  seeds.add("resync_false_magic_damaged_name_single_copy", parser_input(1, 6, {}, damage));

  // Copies of one file with a loss in each: the assembling store fills the holes across copies.
  const std::string record = record_bytes("whole.bin", random_bytes(900, 4));
  // Fits 16 bits because the record is 900 bytes plus a short name and header. The positions below
  // go up to 2n + 100, so a much larger body would wrap them round.
  const auto n = static_cast<uint16_t>(record.size());
  const std::string copies = record + record + record;
  // Counted from the start of the stream, the positions fall at 200 in the first copy, 500 in the
  // second and 100 in the third. They differ so that a byte lost from one copy can come from
  // another.
  seeds.add("copies_with_exact_losses",
            parser_input(0, 7,
                         {loss(200, 8, true, false), loss(static_cast<uint16_t>(n + 500), 8, true, false),
                          loss(static_cast<uint16_t>(2 * n + 100), 16, true, false)},
                         copies));
  seeds.add(
      "copies_with_new_epochs",
      parser_input(0, 8, {loss(300, 5, true, true), loss(static_cast<uint16_t>(n + 30), 40, false, true)},
                   copies));
  seeds.add("loss_in_header_and_name",
            parser_input(1, 9, {loss(10, 1, true, false), loss(static_cast<uint16_t>(n + 28), 2, true, true)},
                         copies));

  // Two Arabic letters, U+062F and U+0631, low byte first after the mark, then a NUL unit.
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("\x2F\x06\x31\x06\0\0", 6);
  seeds.add("names_in_every_encoding",
            parser_input(0, 10, {},
                         record_bytes(utf16, "u") + record_bytes("\xC7\xE1\xDA", "w") +
                             record_bytes(std::string("abc\0\xD8\xB3\xD9\x84", 8), "z")));
  seeds.add("ends_mid_header", parser_input(0, 11, {},
                                            record_bytes("x.txt", "x") + std::string(kRecordMagicBytes) +
                                                std::string("\0\0\x05", 3)));
}

// ---- names: the raw name bytes

void name_seeds(const Seeds& seeds) {
  // The bytes are the whole input, with no flags before them. Names holding NULs are built with an
  // explicit length, which has to be changed together with the text.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"ascii", "docs/readme.txt"},
      {"persian_utf8",
       "\xD8\xB1\xD8\xA7\xD9\x87\xD9\x86\xD9\x85\xD8\xA7/\xD9\x81\xD8\xA7\xDB\x8C\xD9\x84.pdf"},
      {"windows_1256", "\xC7\xE1\xDA\xD1\xC8\xED\xC9.txt"},
      {"utf16le_with_padding",
       std::string("\xFF\xFE", 2) + std::string("a\0/\0b\0.\0t\0x\0t\0 \0\0\0\0\0", 20)},
      {"utf16_bom_pieces", std::string("\xFE\xFF\0a\0b", 6) + std::string("\0", 1) + "\xEF\xBB\xBFname"},
      {"pieces_split_by_nul", std::string("abc\0\0\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", 13)},
      {"climbing", "../../etc/passwd"},
      {"absolute_and_backslashes", "/abs\\..\\win\\path.txt"},
      {"refused_characters", "a:b*c?d\"e<f>g|h\x01.txt"},
      {"dots_and_blanks", " . / .. /name. . /  x  "},
      {"reserved_devices", "con/LPT9.txt/Com1.tar.gz/aux"},
      {"white_space_kinds", "\xE2\x80\x83name\xC2\xA0\xE3\x80\x80"},
      {"long_level", std::string(300, 'x') + ".longextension"},
      {"long_persian_level",
       [] {
         // 150 letters of two bytes each and ".txt" make 304 bytes but 154 characters. A limit of
         // 255, common for file names, is thus passed in bytes and not in characters, and a cut at
         // byte 255 would split the 128th letter.
         std::string s;
         for (int i = 0; i < 150; ++i) s += "\xD9\x81";
         return s + ".txt";
       }()},
      {"invalid_utf8", "\xC3\x28\xA0\xA1\xE2\x28\xA1\xF0\x90\x28\xBC"},
  };
  for (const auto& [label, bytes] : names) seeds.add(label, bytes);
}

// ---- share: target, then optionally a line feed and the Range value

void share_seeds(const Seeds& seeds) {
  // {root} and {ROOT} are written to the seed just as they stand. Several pairs ask for one thing
  // in two spellings: %2E%2E decodes to "..", %2F to "/", and %30%30f3a9 to the same token as the
  // plain 00f3a9.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"listing", "/?t=00f3a9"},
      {"listing_second_parameter", "/?x=1&t=00f3a9&t=zzz"},
      {"wrong_token", "/a.txt?t=zzz"},
      {"no_query", "/a.txt"},
      {"whole_file", "/a.txt?t=00f3a9"},
      {"range_first_last", "/a.txt?t=00f3a9\nbytes=0-99"},
      {"range_open_end", "/sub%2Fb.mp4?t=00f3a9\nbytes=250-"},
      {"range_suffix", "/a.txt?t=00f3a9\nbytes=-100"},
      {"range_malformed", "/a.txt?t=00f3a9\nbytes=5-1,0-1"},
      {"range_on_empty_file", "/empty.bin?t=00f3a9\nbytes=0-0"},
      {"encoded_name", "/%C3%BC%20name.txt?t=00f3a9\n  bytes=1-2  "},
      {"escaped_characters", "/a%26b%3Cc%3E.txt?t=%30%30f3a9"},
      {"parent_step_encoded", "/%2E%2E/outside/secret.txt?t=00f3a9"},
      {"parent_step_plain", "/../outside/secret.txt?t=00f3a9"},
      {"absolute_outside", "/%2Fetc%2Fpasswd?t=00f3a9"},
      {"absolute_inside", "/{root}%2Fa.txt?t=00f3a9\nbytes=10-20"},
      {"absolute_sibling", "/{root}-old%2Fold.txt?t=00f3a9"},
      {"absolute_raw", "/{ROOT}/sub/b.mp4?t=00f3a9"},
      {"link_inside", "/link_in?t=00f3a9"},
      {"link_up_inside", "/sub/link_up_in?t=00f3a9\nbytes=-1"},
      {"absolute_link_inside", "/abs_link_in?t=00f3a9"},
      {"link_out", "/link_out?t=00f3a9"},
      {"absolute_link_out", "/abs_link_out?t=00f3a9"},
      {"folder_link_out", "/outside_dir/secret.txt?t=00f3a9"},
      {"sibling_link", "/to_sibling/old.txt?t=00f3a9"},
      {"nested_link_out", "/sub/up_out/secret.txt?t=00f3a9"},
      {"loop_link", "/loop/loop/loop/a.txt?t=00f3a9"},
      {"fifo", "/fifo?t=00f3a9"},
      {"folder", "/sub?t=00f3a9"},
      {"dangling", "/dangling?t=00f3a9"},
      {"ds_store", "/.DS_Store?t=00f3a9"},
      {"double_dot_in_name", "/name..txt?t=00f3a9"},
      {"nul_and_malformed_percent", "/a.txt%00%zz%4?t=00f3a9"},
  };
  for (const auto& [label, bytes] : requests) seeds.add(label, bytes);
}

// ---- bridge: an invocation text, or an argument object on its own

void bridge_seeds(const Seeds& seeds) {
  // The opening members shared by most messages. It ends in a comma, so at least one more member
  // must follow it or the text is not valid JSON.
  const std::string key = "\"key\":\"0123456789abcdefghij\",\"id\":7,";
  const std::vector<std::pair<std::string, std::string>> messages = {
      {"start_extraction", "{" + key +
                               "\"cmd\":\"start_extraction\",\"args\":{\"sourcePaths\":[\"/a/"
                               "rec_1.ts\",\"rec_2.ts\"],\"outputDir\":\"/out\"}}"},
      {"start_extraction_wrong_forms",
       "{" + key + "\"cmd\":\"start_extraction\",\"args\":{\"sourcePaths\":\"a.ts\",\"outputDir\":5}}"},
      {"list_with_non_string", "{" + key +
                                   "\"cmd\":\"start_extraction\",\"args\":{\"sourcePaths\":[\"a\",1.5,null,"
                                   "true,{}],\"outputDir\":[]}}"},
      {"generate_qr",
       "{" + key +
           "\"cmd\":\"generate_qr\",\"args\":{\"url\":\"http://192.168.1.2:8080/?t=00f3a9\",\"extra\":1}}"},
      {"open_path_escapes", "{" + key +
                                "\"cmd\":\"open_path\",\"args\":{\"path\":"
                                "\"\\u0000\\n\\t\\\"\\\\\\u007f\\u00e9\\ud83d\\ude00\"}}"},
      {"no_args", "{" + key + "\"cmd\":\"get_app_version\"}"},
      {"args_not_object", "{" + key + "\"cmd\":\"cancel_extraction\",\"args\":[1,2]}"},
      {"plugin_listen",
       "{" + key + "\"cmd\":\"plugin:event|listen\",\"args\":{\"event\":\"extraction-event\"}}"},
      {"plugin_not_allowed", "{" + key + "\"cmd\":\"plugin:fs|read\",\"args\":{}}"},
      {"unknown_command", "{" + key + "\"cmd\":\"rm -rf\\u00ff\",\"args\":{\"outputDir\":-1e308}}"},
      {"id_not_integer", "{\"key\":\"k\",\"id\":1.5,\"cmd\":\"x\"}"},
      {"big_numbers", "{" + key +
                          "\"cmd\":\"start_wifi_share\",\"args\":{\"outputDir\":18446744073709551615,\"url\":"
                          "-9223372036854775808,\"path\":1e-320}}"},
      {"args_alone", "{\"sourcePaths\":[\"x\"],\"outputDir\":\"y\",\"url\":false,\"path\":null}"},
      {"not_json", "{\"key\":"},
  };
  for (const auto& [label, bytes] : messages) seeds.add(label, bytes);
}

}  // namespace

// ---- kept_state: states sealed with the fuzz key (every byte 0x5a), and bare payloads

void kept_state_seeds(const Seeds& seeds) {
  zelvan::StateKey key{};
  // Must stay the byte that the kept_state target passes to fuzz_key() for unsealing; under
  // another key the sealed seeds would be refused and never reach the decoders.
  key.fill(0x5a);
  zelvan::KeptFileState state;
  state.name = "docs/report.pdf";
  zelvan::KeptVersion v;
  v.size = 100'000;
  v.part_name = "report.pdf.zelvan-part";
  v.evidence = {{1, 3}, {2, 1}};
  // In order, apart and inside the file, as the target demands of a decoded state. The holes, 4096
  // to 4280 and 90,000 to 90,184, are 184 bytes each, the payload of one full packet, and the last
  // stretch ends exactly at the size of 100,000.
  v.stretches = {{0, 4096, 2, 1, 1}, {4280, 90'000, 1, 3, 7}, {90'184, 100'000, 0, 0, 9}};
  // 90,100 + 9,900 is exactly the file's 100,000 bytes, the edge of what the target's check on
  // waiting pieces allows.
  v.waiting = {{0, 9, 3, 90'100, 9'900, 4096, 65536}};
  v.image_digest.fill(0x11);
  state.versions = {v, v};
  // Both versions are copies of `v`, so the second needs a part name of its own, and its waiting
  // piece is moved to 9,900, right behind the 9,900 bytes of the first. Together they make the
  // 19,800 set below; a change to one of these numbers has to be carried to the others.
  state.versions[1].part_name = "report.pdf.2.zelvan-part";
  state.versions[1].waiting[0].at = 9'900;
  state.waiting_bytes = 19'800;
  state.waiting_digest.fill(0x33);
  const std::string file_payload = zelvan::encode_file_state(state);
  seeds.add("file_state_sealed", zelvan::seal_state(zelvan::StateKind::file, file_payload, key));
  // The target also hands its input straight to both decoders, so this seed lets mutations reach
  // the decoding without having to match a seal.
  seeds.add("file_state_payload", file_payload);
  std::string edited = zelvan::seal_state(zelvan::StateKind::file, file_payload, key);
  // Flips the lowest bit of one byte after sealing, so the seed differs from file_state_sealed in
  // a single bit. The index needs a sealed text of at least 41 bytes.
  edited[40] = static_cast<char>(edited[40] ^ 1);
  seeds.add("file_state_edited", edited);

  zelvan::FolderLedger ledger;
  zelvan::RecordingPrint print;
  // One million packets of 188 bytes.
  print.size = 188'000'000;
  print.sample.fill(0x22);
  ledger.recordings = {print};
  // Sorted by name without duplicates, which the target requires of a decoded ledger. The ranges
  // of b/big.iso, 0 to 10 and 500 to 590, add up to its 100 missing bytes, and the count of 2
  // matches them.
  ledger.files = {{"a.txt", 4, 4, zelvan::OnDisk::complete, 0, 0, {}, false},
                  {"b/big.iso", 9000, 9000, zelvan::OnDisk::incomplete, 100, 2, {{0, 10}, {500, 590}}, false},
                  {"c.pdf", 70, 70, zelvan::OnDisk::complete_newer_under_way, 0, 0, {}, false}};
  const std::string ledger_payload = zelvan::encode_folder_ledger(ledger);
  seeds.add("ledger_sealed", zelvan::seal_state(zelvan::StateKind::folder, ledger_payload, key));
  seeds.add("ledger_payload", ledger_payload);
  seeds.add("not_a_state", "%PDF-1.7\n");
}

// Exits with 2 on wrong usage and 1 when a seed cannot be made or written. Seeds written before a
// failure stay, and so do files from earlier runs whose names are no longer produced, since
// nothing here deletes.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_FOLDER\n");
    return 2;
  }
  try {
    const fs::path corpus = argv[1];
    extraction_seeds(Seeds{corpus / "extraction"});
    parser_seeds(Seeds{corpus / "record_parser"});
    name_seeds(Seeds{corpus / "name"});
    share_seeds(Seeds{corpus / "share_request"});
    bridge_seeds(Seeds{corpus / "bridge_message"});
    kept_state_seeds(Seeds{corpus / "kept_state"});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
