/*
 * Drops packets from generated transport streams and checks where StreamAligner then places the
 * data that is left. A stream is built from random bytes, damaged by the index of its data
 * packets, and passed through PayloadFilter into the aligner. Each piece that comes out is looked
 * up in the original data, which gives the true offset to hold against the one it was assigned. A
 * loss that can be measured must leave everything in one epoch at true offsets; any other must
 * open a new epoch whose stated range covers the real gap.
 */
#include "extractor/stream_aligner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "extractor/payload_filter.h"
#include "support/random_bytes.h"
#include "support/test_stream_builder.h"

namespace zelvan {
namespace {

using test::PesOptions;
using test::TsStreamBuilder;

constexpr uint16_t kPid = 6530;

struct Stream {
  TsStreamBuilder builder{kPid};
  std::vector<size_t> data_packets;  // indices of the data PID's packets, in order
};

// `data` in PES packets of `pes_size` bytes (or bare payloads with 0), each followed by
// `others` packets of another PID.
Stream build(const std::string& data, size_t pes_size, size_t others) {
  Stream s;
  if (pes_size > 0) s.builder.pes_options({.data_per_pes = pes_size});
  // Bare chunks are four full 184-byte payloads, so only the last chunk can end in a part-filled
  // packet.
  const size_t step = pes_size > 0 ? pes_size : 184 * 4;
  for (size_t at = 0; at < data.size(); at += step) {
    const size_t first = s.builder.packet_count();
    const std::string_view chunk = std::string_view(data).substr(at, step);
    if (pes_size > 0) {
      s.builder.add_data(chunk);
    } else {
      s.builder.add_bare_payload(chunk);
    }
    // Noted before the other PID's packets are added, so damage counts in data packets alone: with
    // 12 packets to a PES packet and 2 others after it, data_packets[30] is packet 2 * 14 + 6 = 34
    // of the stream.
    for (size_t p = first; p < s.builder.packet_count(); ++p) s.data_packets.push_back(p);
    if (others > 0) s.builder.add_other_pid(0x100, others);
  }
  return s;
}

struct Placed {
  size_t truth;  // where the piece's bytes lie in the data
  DataPiece piece;
};

std::vector<Placed> align(const Stream& s, const std::string& data) {
  PayloadFilter filter(kPid);
  StreamAligner aligner;
  std::vector<Placed> placed;
  const auto take = [&] {
    for (const DataPiece& p : aligner.ready()) {
      const std::string bytes(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
      // The bytes are searched for here, before clear_ready(); check_places later uses only the
      // piece's size and position.
      placed.push_back({data.find(bytes), p});
    }
    aligner.clear_ready();
  };
  for (const TsPacket& packet : s.builder.built_packets()) {
    const FilterVerdict v = filter.accept(packet);
    if (v.data.empty()) continue;
    aligner.add(v);
    take();
  }
  aligner.flush();
  take();
  return placed;
}

// Every piece of the first epoch lies at its true offset, and wherever a new epoch begins, the
// true distance from the data before lies in the range the piece gives. Returns how many epochs
// the stream was cut into.
size_t check_places(const std::vector<Placed>& placed, const char* why) {
  std::vector<uint32_t> epochs;
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    // The skip comes before the epoch is noted, so an epoch made only of such short pieces is not
    // counted.
    if (p.piece.bytes.size() < 16) continue;  // too short to find in the data for sure
    EXPECT_NE(p.truth, std::string::npos) << why << ": piece " << i << " is not data";
    if (std::find(epochs.begin(), epochs.end(), p.piece.at.epoch) == epochs.end()) {
      epochs.push_back(p.piece.at.epoch);
      if (i > 0) {
        const Placed& before = placed[i - 1];
        const int64_t estimated = static_cast<int64_t>(p.piece.at.offset) -
                                  static_cast<int64_t>(before.piece.at.offset + before.piece.bytes.size());
        const int64_t real =
            static_cast<int64_t>(p.truth) - static_cast<int64_t>(before.truth + before.piece.bytes.size());
        // If the offsets put 200 bytes between two pieces, with 50 below and 2000 above, a real
        // gap of 150 to 2200 bytes passes.
        EXPECT_GE(real, estimated - static_cast<int64_t>(p.piece.below)) << why << ": piece " << i;
        EXPECT_LE(real, estimated + static_cast<int64_t>(p.piece.above)) << why << ": piece " << i;
      }
    }
    if (p.piece.at.epoch == placed.front().piece.at.epoch) {
      EXPECT_EQ(p.piece.at.offset, p.truth) << why << ": piece " << i;
    }
  }
  return epochs.size();
}

TEST(StreamAligner, PlacesDataExactlyWhereTheLossCanBeMeasured) {
  const std::string data = test::random_bytes(40000, 42);
  struct Case {
    const char* why;
    size_t pes_size;
    size_t others;  // packets of another PID after each PES packet
    std::function<void(Stream&)> damage;
    bool exact;  // every byte placed exactly
  };
  // PES packets of 2048 bytes take 12 packets: the PES start, 10 full, a short last one.
  const Case cases[] = {
      {"no loss", 2048, 2, [](Stream&) {}, true},
      {"a packet inside a PES packet", 2048, 2, [](Stream& s) { s.builder.drop_packet(s.data_packets[30]); },
       true},
      {"three packets inside two PES packets", 2048, 2,
       [](Stream& s) {
         s.builder.drop_packet(s.data_packets[30]);
         s.builder.drop_packet(s.data_packets[31]);
         s.builder.drop_packet(s.data_packets[40]);
       },
       true},
      {"a PES packet's last packet", 2048, 2, [](Stream& s) { s.builder.drop_packet(s.data_packets[35]); },
       true},
      {"a PES packet's start, headers all alike", 2048, 2,
       [](Stream& s) { s.builder.drop_packet(s.data_packets[36]); }, true},
      {"a PES start and the packet after it", 2048, 2,
       [](Stream& s) {
         s.builder.drop_packet(s.data_packets[36]);
         s.builder.drop_packet(s.data_packets[37]);
       },
       false},
      {"a whole PES packet and more: the counter only says 15", 2048, 0,
       [](Stream& s) {
         // Packets 30 to 35 end the third PES packet and 36 to 44 begin the fourth, so a PES start
         // is lost too.
         for (size_t i = 30; i < 45; ++i) s.builder.drop_packet(s.data_packets[i]);
       },
       false},
      {"16 packets in a row, a counter in order: PES lengths tell", 2048, 0,
       [](Stream& s) {
         // The continuity counter has four bits, so after 16 lost packets it shows the very value
         // expected next.
         for (size_t i = 30; i < 46; ++i) s.builder.drop_packet(s.data_packets[i]);
       },
       false},
      {"a burst over every PID", 2048, 3,
       [](Stream& s) {
         // With 15 packets to a round, the 40 dropped hold 6 + 12 + 12 + 1 = 31 data packets,
         // which the counter shows as 15.
         for (size_t i = s.data_packets[30]; i < s.data_packets[30] + 40; ++i) s.builder.drop_packet(i);
       },
       false},
      {"bare payloads, full packets: 184 bytes a packet", 0, 0,
       [](Stream& s) { s.builder.drop_packet(s.data_packets[2]); }, true},
  };
  for (const auto& c : cases) {
    Stream s = build(data, c.pes_size, c.others);
    c.damage(s);
    const auto placed = align(s, data);
    // Without pieces check_places returns 0, which would pass for every case that is not exact.
    ASSERT_FALSE(placed.empty()) << c.why;
    EXPECT_EQ(check_places(placed, c.why) == 1, c.exact) << c.why;
  }
}

TEST(StreamAligner, AssumesNoHeaderLengthInAStreamWhoseHeadersVary) {
  const std::string data = test::random_bytes(20000, 42);
  Stream s;
  for (size_t at = 0, n = 0; at < data.size(); at += 2048, ++n) {
    s.builder.pes_options({.header_data_length = static_cast<uint8_t>(n % 2 ? 5 : 0), .data_per_pes = 2048});
    const size_t first = s.builder.packet_count();
    s.builder.add_data(std::string_view(data).substr(at, 2048));
    for (size_t p = first; p < s.builder.packet_count(); ++p) s.data_packets.push_back(p);
  }
  // Packet 36 starts the fourth PES packet (n = 3), whose 5 extra header bytes leave room for 170
  // data bytes instead of 175; with both lengths in the stream, the loss has no single size.
  s.builder.drop_packet(s.data_packets[36]);  // a PES start
  EXPECT_GT(check_places(align(s, data), "varying headers"), 1u);
}

}  // namespace
}  // namespace zelvan
