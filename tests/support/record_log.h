// RecordLog: a keeper of record values for tests and fuzz targets that drive the record parser
// alone. It writes nothing: it keeps what the parser handed on, one entry per value, with the
// body bytes of one record run together (where the parser cut them does not matter), and
// answers as a store would:
//  - every record is accepted, except those `refuse` names (a name that would leave the folder,
//    an output error),
//  - the body offset is the bytes handed on; at a loss, `after_loss` (when given) says where the
//    body goes on (a store that places bytes by their stream position counts lost bytes too),
//  - the record's events carry `shown(name)` (the name as the store would claim it);
// or, given a `keeper` (a StoreFeed), hands each value on to it and answers with its answer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "extractor/record_values.h"

namespace zelvan::test {

class RecordLog final : public RecordSink {
 public:
  struct Entry {
    enum class Kind { begin, body, loss, ended, damaged, dropped };
    Kind kind = Kind::begin;
    std::string text;     // begin: the name; body: the bytes
    uint64_t number = 0;  // begin: the declared size; loss: the offset after it
    RecordEnd end = RecordEnd::complete;
    // begin: where the body begins; loss: where the next bytes lie (not in lines()).
    std::optional<StreamPosition> at;
    // begin: whether it was accepted, and the name its events carry (not in lines()).
    bool accepted = true;
    std::string shown;
    bool operator==(const Entry&) const = default;
  };

  std::function<bool(std::string_view name)> refuse;
  // The body offset after a loss before `next`, from the one before it and where the body began.
  std::function<uint64_t(const DataPiece& next, uint64_t offset, std::optional<StreamPosition> body_at)>
      after_loss;
  std::function<std::string(std::string_view name)> shown;
  RecordSink* keeper = nullptr;

  RecordAnswer take(const RecordValue& value, std::vector<ExtractionEvent>& events) override {
    RecordAnswer answer;
    if (keeper != nullptr) answer = keeper->take(value, events);
    // Body bytes come most often (byte by byte in the fuzz target's finest cut).
    if (const auto* body = std::get_if<RecordBody>(&value); body != nullptr && keeper == nullptr) {
      if (entries.empty() || entries.back().kind != Entry::Kind::body)
        entries.push_back(entry(Entry::Kind::body));
      entries.back().text.append(reinterpret_cast<const char*>(body->bytes.data()), body->bytes.size());
      offset_ += body->bytes.size();
      answer.body_offset = offset_;
      return answer;
    }
    if (const auto* begin = std::get_if<RecordBegin>(&value)) {
      offset_ = 0;
      body_at_ = begin->body_at;
      if (keeper == nullptr) {
        answer.accepted = !refuse || !refuse(begin->name);
        shown_name_ = shown ? shown(begin->name) : std::string(begin->name);
        answer.display_name = shown_name_;
      }
      Entry e = entry(Entry::Kind::begin, std::string(begin->name), begin->size);
      e.at = begin->body_at;
      e.accepted = answer.accepted;
      e.shown = answer.display_name;
      entries.push_back(std::move(e));
    } else if (const auto* body = std::get_if<RecordBody>(&value)) {
      if (entries.empty() || entries.back().kind != Entry::Kind::body)
        entries.push_back(entry(Entry::Kind::body));
      entries.back().text.append(reinterpret_cast<const char*>(body->bytes.data()), body->bytes.size());
      offset_ += body->bytes.size();
    } else if (const auto* loss = std::get_if<RecordLoss>(&value)) {
      if (after_loss) offset_ = after_loss(*loss->next, offset_, body_at_);
      Entry e = entry(Entry::Kind::loss, {}, keeper != nullptr ? answer.body_offset : offset_);
      e.at = loss->next->at;
      entries.push_back(std::move(e));
    } else if (const auto* ended = std::get_if<RecordEnded>(&value)) {
      Entry e = entry(Entry::Kind::ended);
      e.end = ended->end;
      entries.push_back(std::move(e));
    } else if (std::holds_alternative<RecordDamaged>(value)) {
      entries.push_back(entry(Entry::Kind::damaged));
    } else {
      entries.push_back(entry(Entry::Kind::dropped));
    }
    if (keeper == nullptr) answer.body_offset = offset_;
    return answer;
  }

  // The entries as lines: "begin a.txt 5", "body 12345", "loss 40", "ended complete" (or
  // cut_by_record, cut_by_loss, end_of_data), "damaged", "dropped". Bytes that are not
  // printable ASCII are written \xNN.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(line(e));
    return out;
  }

  static std::string line(const Entry& e) {
    switch (e.kind) {
      case Entry::Kind::begin:
        return "begin " + printable(e.text) + " " + std::to_string(e.number);
      case Entry::Kind::body:
        return "body " + printable(e.text);
      case Entry::Kind::loss:
        return "loss " + std::to_string(e.number);
      case Entry::Kind::ended:
        return std::string("ended ") + (e.end == RecordEnd::complete        ? "complete"
                                        : e.end == RecordEnd::cut_by_record ? "cut_by_record"
                                        : e.end == RecordEnd::cut_by_loss   ? "cut_by_loss"
                                                                            : "end_of_data");
      case Entry::Kind::damaged:
        return "damaged";
      case Entry::Kind::dropped:
        return "dropped";
    }
    return {};
  }

  static std::string printable(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u < 0x7F && c != '\\') {
        text += c;
      } else {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", u);
        text += hex;
      }
    }
    return text;
  }

  std::vector<Entry> entries;

 private:
  static Entry entry(Entry::Kind kind, std::string text = {}, uint64_t number = 0) {
    Entry e;
    e.kind = kind;
    e.text = std::move(text);
    e.number = number;
    return e;
  }

  uint64_t offset_ = 0;
  std::optional<StreamPosition> body_at_;
  std::string shown_name_;
};

}  // namespace zelvan::test
