/*
 * Feeds transport stream packets to PayloadFilter and checks the verdict on each one, the data
 * bytes it hands on and the running counters. A verdict depends on the packets before it, so each
 * case or stream gets a new filter and its packets go in in stream order. The early tests lay out
 * single packets by hand to reach one rule at a time; later ones let TsStreamBuilder build and
 * damage whole streams. The last test reads one recording through TsReader twice, by copy and in
 * place, and expects both runs to agree packet by packet.
 */
#include "extractor/payload_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "extractor/ts_reader.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_stream_builder.h"

namespace zelvan {
namespace {

using test::make_packet;
using test::PacketSpec;
using test::PesOptions;
using test::TsStreamBuilder;

// The other PIDs used below, 258 and those from 0x100 upwards, have to differ from this one, or
// their packets would be taken for followed ones.
constexpr uint16_t kPid = 6530;

// A packet of the followed PID with a full payload, or with the discontinuity mark.
TsPacket counted(uint8_t counter, bool mark = false, char fill = 'x') {
  PacketSpec layout;
  layout.pid = kPid;
  layout.continuity_counter = counter;
  layout.discontinuity = mark;
  // The mark sits in the flags byte of an adaptation field, which with its length byte takes two
  // bytes: 4 + 2 + 182 = 188. Without the mark the payload fills all 184 bytes after the header.
  layout.payload = std::string(mark ? 182 : 184, fill);
  return make_packet(layout);
}

// Carries a counter but no payload. The filter may neither compare that counter nor remember it,
// which is why a 9 between 3 and 4 gives no break.
TsPacket without_payload(uint8_t counter) {
  PacketSpec layout;
  layout.pid = kPid;
  layout.continuity_counter = counter;
  return make_packet(layout);  // an adaptation field fills the packet
}

// The filter counts only packets; every other counter of the run must stay 0.
RunCounters packet_counters(uint64_t total, uint64_t matched, uint64_t breaks, uint64_t duplicates) {
  return {.total_packets = total,
          .matched_pid_packets = matched,
          .cc_discontinuities = breaks,
          .duplicate_packets_skipped = duplicates};
}

// Copies the bytes, since a verdict's data is only a view into the packet it came from.
std::string data_of(const FilterVerdict& v) {
  return std::string(reinterpret_cast<const char*>(v.data.data()), v.data.size());
}

// In order means one more than the last counter, modulo 16. The same counter is a repeat only with
// the same payload: 3, then 3 with 'y', then 4 with 'y' gives "ubu", as 15 packets have to be
// missing before 3 comes round again. A marked packet skips both checks, yet its counter becomes
// the reference, so 3, a marked 9 and 10 give "uuu".
TEST(PayloadFilter, ContinuityCountersDecideWhatIsUsedAndCounted) {
  struct Case {
    const char* why;
    std::vector<TsPacket> packets;
    std::string used;  // per packet: 'u' used, 'b' used and a break, '-' no data
    uint64_t breaks;
    uint64_t duplicates;
  };
  const Case cases[] = {
      {"the first packet is taken whatever its counter", {counted(7), counted(8)}, "uu", 0, 0},
      {"15 is followed by 0", {counted(14), counted(15), counted(0), counted(1)}, "uuuu", 0, 0},
      {"a repeated counter drops the packet; the next one is in order",
       {counted(3), counted(3), counted(4)},
       "u-u",
       0,
       1},
      {"every repeat is dropped", {counted(3), counted(3), counted(3)}, "u--", 0, 2},
      {"3 then 5 is one break; 5 becomes the reference", {counted(3), counted(5), counted(6)}, "ubu", 1, 0},
      {"a break, then a repeat of the new counter", {counted(3), counted(9), counted(9)}, "ub-", 1, 1},
      {"the last counter with another payload: 15 packets were lost, not one repeated",
       {counted(3), counted(3, false, 'y'), counted(4, false, 'y')},
       "ubu",
       1,
       0},
      {"a marked packet is taken without a check and sets the reference",
       {counted(3), counted(9, true), counted(10)},
       "uuu",
       0,
       0},
      {"a marked packet with the last counter is not a repeat",
       {counted(3), counted(3, true), counted(4)},
       "uuu",
       0,
       0},
      {"packets without payload leave the counter state alone",
       {counted(3), without_payload(9), without_payload(3), counted(4)},
       "u--u",
       0,
       0},
      {"the first packet is the first one with a payload",
       {without_payload(2), counted(9), counted(10)},
       "-uu",
       0,
       0},
  };
  for (const auto& c : cases) {
    PayloadFilter filter(kPid);
    std::string used;
    for (const auto& p : c.packets) {
      const FilterVerdict v = filter.accept(p);
      EXPECT_TRUE(v.followed) << c.why;
      // Emptiness is asked first, so a dropped repeat and a packet without payload both give '-'.
      // The duplicate count checked below tells them apart.
      used += v.data.empty() ? '-' : (v.continuity_break ? 'b' : 'u');
    }
    EXPECT_EQ(used, c.used) << c.why;
    // Every packet here is on the followed PID, so total and matched both equal the length of the
    // case, dropped repeats and packets without payload included.
    EXPECT_EQ(filter.counters(), packet_counters(c.packets.size(), c.packets.size(), c.breaks, c.duplicates))
        << c.why;
  }
}

// One packet on 258 goes in before counters 4 and 5 on the followed PID. The total reaches 3 while
// 2 match, and 4 is still taken as a first packet because PID 258 sets no reference for kPid.
TEST(PayloadFilter, OtherPidsAreOnlyCounted) {
  PayloadFilter filter(kPid);
  PacketSpec other;
  other.pid = 258;
  other.payload = std::string(184, 'y');
  const FilterVerdict v = filter.accept(make_packet(other));
  EXPECT_FALSE(v.followed);
  EXPECT_TRUE(v.data.empty());
  // Nor do they disturb the followed PID's counters.
  EXPECT_FALSE(filter.accept(counted(4)).continuity_break);
  EXPECT_FALSE(filter.accept(counted(5)).continuity_break);
  EXPECT_EQ(filter.counters(), packet_counters(3, 2, 0, 0));
}

// Each case gives one packet to a new filter and checks where its data starts, counted from the
// packet's first byte. A skip that would run past the packet is not made at all: the payload is
// then passed on from its own first byte.
TEST(PayloadFilter, DataStartsAfterTheAdaptationFieldAndAnyPesHeader) {
  // The first eight bytes of a PES header with stream_id 0xBD; the cases append the ninth, which
  // is the header data length. The explicit 8 is needed because the text begins with zero bytes,
  // where a plain C string would end.
  const std::string pes_bd = std::string("\x00\x00\x01\xBD\x00\x00\x80\x00", 8);
  struct Case {
    const char* why;
    PacketSpec layout;
    size_t data_start;  // 188: no data
  };
  // What the payload leaves free is filled by an adaptation field. A payload of 173 bytes leaves
  // 184 - 173 = 11, one length byte and 10 more, so data starts at 15. With 183 bytes only the
  // length byte fits, holding 0, and data starts at 5.
  auto layout = [](std::string payload, bool start = false) {
    PacketSpec s;
    s.pid = kPid;
    s.payload_unit_start = start;
    s.payload = std::move(payload);
    return s;
  };
  // Sets the control bits and the field length by hand, so that a case can claim a length of 200,
  // which points past the 188 bytes of the packet.
  auto with_control = [](PacketSpec s, uint8_t control, std::optional<uint8_t> field_length = {}) {
    s.adaptation_field_control = control;
    s.adaptation_field_length = field_length;
    return s;
  };
  const std::string ac3(test::kAc3Prefix);
  // The byte after pes_bd decides the skip. 0xB4 is 180, and 9 + 180 = 189 exceeds the 184 payload
  // bytes, so all of them are passed on. 0xAE is 174, and 9 + 174 = 183 leaves one byte, at offset
  // 187. 0xAD is 173, which leaves two bytes after 182; they begin an AC-3 prefix whose seven
  // bytes do not fit, so the PES header is kept as well.
  const Case cases[] = {
      {"payload only", layout(std::string(184, 'a')), 4},
      {"an adaptation field of 10 bytes", layout(std::string(173, 'a')), 15},
      {"an adaptation field of length 0", layout(std::string(183, 'a')), 5},
      {"adaptation field only", with_control(layout(""), 2), 188},
      {"an adaptation field that fills the packet", with_control(layout(""), 3, 183), 188},
      {"an adaptation field length past the packet", with_control(layout(""), 3, 200), 188},
      {"reserved control value 0", with_control(layout(std::string(184, 'a')), 0), 188},
      {"PES header and AC-3 prefix: 9 + 5 + 7 bytes skipped",
       layout(pes_bd + '\x05' + std::string(5, '\xFF') + ac3 + std::string(163, 'a'), true), 4 + 21},
      {"PES header without AC-3 prefix", layout(pes_bd + '\x00' + std::string(175, 'a'), true), 4 + 9},
      {"PES header after an adaptation field", layout(pes_bd + '\x00' + std::string(100, 'a'), true),
       188 - 100},
      {"the same bytes without payload_unit_start are data", layout(pes_bd + '\x00' + std::string(175, 'a')),
       4},
      {"a video stream_id is passed on whole",
       layout(std::string("\x00\x00\x01\xE0\x00\x00\x80\x00\x00", 9) + std::string(175, 'a'), true), 4},
      {"a header length that runs past the packet passes the header on",
       layout(pes_bd + '\xB4' + std::string(175, '\xFF'), true), 4},
      {"a header that ends on the last byte leaves one data byte",
       layout(pes_bd + '\xAE' + std::string(175, '\xFF'), true), 187},
      {"an AC-3 word whose skip runs past the packet passes the payload on whole",
       layout(pes_bd + '\xAD' + std::string(173, '\xFF') + "\x0B\x77", true), 4},
      {"a PES start too close to the end (offset 180) is passed on whole", layout(pes_bd, true), 180},
  };
  for (const auto& c : cases) {
    PayloadFilter filter(kPid);
    // Held in a variable because the verdict's data points into it and is compared with its
    // address below.
    const TsPacket packet = make_packet(c.layout);
    const FilterVerdict v = filter.accept(packet);
    EXPECT_TRUE(v.followed) << c.why;
    if (c.data_start >= kTsPacketSize) {
      EXPECT_TRUE(v.data.empty()) << c.why;
      // A packet without data still counts as matched, and it raises neither the breaks nor the
      // duplicates.
      EXPECT_EQ(filter.counters(), packet_counters(1, 1, 0, 0)) << c.why;
      continue;
    }
    ASSERT_FALSE(v.data.empty()) << c.why;
    // A view into the packet itself, up to its end.
    EXPECT_EQ(v.data.data(), packet.data() + c.data_start) << c.why;
    EXPECT_EQ(v.data.size(), kTsPacketSize - c.data_start) << c.why;
  }
}

TEST(PayloadFilter, DataOfABuiltStreamComesBackExactly) {
  std::string data;
  // i * 7 alone repeats every 256 bytes. Adding i / 256 raises each following block by one, so two
  // blocks of 256 handed out in the wrong order would not compare equal.
  for (int i = 0; i < 30000; ++i) data.push_back(static_cast<char>(i * 7 + i / 256));
  struct Case {
    const char* why;
    PesOptions pes;
  };
  // In the case of 184 - 9 - 1 = 174 data bytes, 4 + 9 + 174 = 187 leaves one byte of the packet,
  // just enough for the length byte of an adaptation field.
  const Case cases[] = {
      {"plain PES packets", {}},
      {"AC-3 prefix in every PES packet", {.ac3_prefix = true}},
      {"optional PES header bytes", {.header_data_length = 12, .ac3_prefix = true}},
      {"PES packets of one byte", {.data_per_pes = 1}},
      {"PES packets that end just inside a packet", {.data_per_pes = 184 - 9 - 1}},
      {"large PES packets", {.data_per_pes = 65000}},
  };
  for (const auto& c : cases) {
    TsStreamBuilder b(kPid);
    // Null packets and another PID part the data at byte 10000, so the followed PID's counter has
    // to run on across packets that the filter only counts.
    b.pes_options(c.pes).add_pat_pmt().add_data(data.substr(0, 10000)).add_null_packets(3);
    b.add_other_pid(258, 2).add_data(data.substr(10000));
    PayloadFilter filter(kPid);
    std::string got;
    for (const auto& p : b.built_packets()) got += data_of(filter.accept(p));
    EXPECT_EQ(got, data) << c.why;
    EXPECT_EQ(filter.counters().cc_discontinuities, 0u) << c.why;
    EXPECT_EQ(filter.counters().total_packets, b.packet_count()) << c.why;
  }
}

// The data is one repeated byte, so loss is measured by size alone. Sixteen dropped packets turn
// the 4-bit counter once round: packet f is then followed by f + 17, whose counter is the next in
// order, and 16 * 184 bytes go missing without a break.
TEST(PayloadFilter, DamagedStreamsLoseOnlyTheDamagedPackets) {
  const std::string data(184 * 20, 'q');
  struct Case {
    const char* why;
    void (*damage)(TsStreamBuilder&, size_t first);
    size_t data_lost;
    RunCounters counters;
  };
  const Case cases[] = {
      {"a dropped packet is a break", [](TsStreamBuilder& b, size_t f) { b.drop_packet(f + 3); }, 184,
       packet_counters(19, 19, 1, 0)},
      {"a repeated packet is skipped", [](TsStreamBuilder& b, size_t f) { b.duplicate_packet(f + 3); }, 0,
       packet_counters(21, 21, 0, 1)},
      {"sixteen dropped packets look in order",
       [](TsStreamBuilder& b, size_t f) {
         for (size_t i = 1; i <= 16; ++i) b.drop_packet(f + i);
       },
       16 * 184, packet_counters(4, 4, 0, 0)},
  };
  for (const auto& c : cases) {
    TsStreamBuilder b(kPid);
    // Taken before the data is added, so it is the index of the first data packet; the damage
    // functions count from it.
    const size_t first = b.packet_count();
    b.add_bare_payload(data);
    c.damage(b, first);
    PayloadFilter filter(kPid);
    size_t got = 0;
    for (const auto& p : b.built_packets()) got += filter.accept(p).data.size();
    EXPECT_EQ(got, data.size() - c.data_lost) << c.why;
    EXPECT_EQ(filter.counters(), c.counters) << c.why;
  }
}

// The loss is the new counter minus the last minus 1, modulo 16, and 0 for the first packet. 3 to
// 6 gives 2, 6 to 6 gives -1 or 15, and 6 to 1 gives -6 or 10. The 'z' payload keeps the second 6
// from being dropped as a repeat.
TEST(PayloadFilter, TellsHowManyPacketsABreakLost) {
  PayloadFilter filter(kPid);
  EXPECT_EQ(filter.accept(counted(3)).lost_packets, 0);
  EXPECT_EQ(filter.accept(counted(6)).lost_packets, 2);
  EXPECT_EQ(filter.accept(counted(6, false, 'z')).lost_packets, 15);
  EXPECT_EQ(filter.accept(counted(1, false, 'z')).lost_packets, 10);
}

// A stream whose PES packets carry no AC-3 prefix keeps data that merely begins with its sync
// word; one whose first PES packet carries it has it stripped from every PES packet.
TEST(PayloadFilter, StripsTheAc3PrefixOnlyInAStreamThatCarriesIt) {
  const std::string ac3(test::kAc3Prefix);
  const std::string data = ac3 + "file bytes that begin like the prefix";
  for (const bool carried : {false, true}) {
    TsStreamBuilder b(kPid);
    b.pes_options({.ac3_prefix = carried, .data_per_pes = 100});
    b.add_data(std::string(100, 'a'));  // the first PES packet decides
    // Built without the prefix option in both rounds, so the first seven bytes of this PES packet
    // are the data's own. They are stripped all the same once the first PES packet carried the
    // prefix, hence the substr(7) expected below.
    b.pes_options({.data_per_pes = 100}).add_data(data);
    PayloadFilter filter(kPid);
    std::string got;
    for (const auto& p : b.built_packets()) got += data_of(filter.accept(p));
    EXPECT_EQ(got, std::string(100, 'a') + (carried ? data.substr(7) : data)) << carried;
  }
}

// A burst of loss shows in the counters of the other PIDs even when it took a multiple of 16
// packets of the followed PID.
TEST(PayloadFilter, NoticesABurstOnOtherPids) {
  struct Case {
    const char* why;
    std::vector<int> other_lost;  // packets lost on each other PID between two data packets
    bool burst;
  };
  // The sum does not decide: {1, 1, 0} and {2, 0, 0} both lose two packets, but only two in a row
  // on one PID make a burst. Single losses need three PIDs.
  const Case cases[] = {
      {"nothing lost", {0, 0, 0}, false},
      {"one packet of one PID: ordinary loss", {1, 0, 0}, false},
      {"one packet of each of two PIDs: still ordinary", {1, 1, 0}, false},
      {"two packets in a row of one PID", {2, 0, 0}, true},
      {"one packet of each of three PIDs", {1, 1, 1}, true},
  };
  for (const auto& c : cases) {
    PayloadFilter filter(kPid);
    std::vector<uint8_t> next(c.other_lost.size(), 0);
    const auto others = [&](bool lose) {
      for (size_t pid = 0; pid < next.size(); ++pid) {
        PacketSpec p;
        p.pid = static_cast<uint16_t>(0x100 + pid);
        p.payload = std::string(184, 'v');
        // Skipped counters stand for lost packets: after counter 0 the next would be 1, and with 2
        // lost the filter sees 3.
        if (lose) next[pid] = static_cast<uint8_t>(next[pid] + c.other_lost[pid]);
        // The mask is applied only here. The stored value may wrap at 256 without upsetting the
        // order, as 256 is a multiple of 16.
        p.continuity_counter = next[pid]++ & 0x0F;
        filter.accept(make_packet(p));
      }
    };
    // Gives each other PID a first counter, without which the next round would have nothing to be
    // compared with.
    others(false);
    EXPECT_FALSE(filter.accept(counted(0)).burst_nearby) << c.why;
    others(true);
    // The burst is told in the verdict of the next followed packet, although that packet's own
    // counter, 1 after 0, is in order.
    EXPECT_EQ(filter.accept(counted(1)).burst_nearby, c.burst) << c.why;
    others(false);
    EXPECT_FALSE(filter.accept(counted(2)).burst_nearby) << c.why << ": it is said once";
  }
}

TEST(PayloadFilter, BuilderMarksAndCounterJumps) {
  TsStreamBuilder b(kPid);
  b.add_bare_payload(std::string(184 * 2, 'a'));
  b.set_next_counter(9).add_bare_payload(std::string(184, 'b'));                            // a break
  // The mark is set before the payload it applies to. The jump from 9 to 2 then passes without a
  // break, and 'd' goes on from 2 with 3.
  b.set_next_counter(2).mark_next_discontinuity().add_bare_payload(std::string(182, 'c'));  // no break
  b.add_bare_payload(std::string(184, 'd'));
  PayloadFilter filter(kPid);
  std::string breaks;
  for (const auto& p : b.built_packets()) breaks += filter.accept(p).continuity_break ? 'b' : '.';
  EXPECT_EQ(breaks, "..b..");
  EXPECT_EQ(filter.counters(), packet_counters(5, 5, 1, 0));
}

// Everything a verdict says, its data included, as one comparable value.
std::string verdict_text(const FilterVerdict& v) {
  // The data comes last because it may hold any byte, spaces included, and '-' keeps a missing
  // length apart from a length of 0. As a copy, the text can still be compared after the reader
  // has moved on.
  return std::to_string(v.followed) + std::to_string(v.continuity_break) + std::to_string(v.lost_packets) +
         std::to_string(v.burst_nearby) + std::to_string(v.pes_start) + " " +
         std::to_string(v.pes_header_bytes) + " " +
         (v.pes_data_length ? std::to_string(*v.pes_data_length) : "-") + " " + data_of(v);
}

TEST(PayloadFilter, PacketsCheckedWhereTheReaderHoldsThemGetTheVerdictsOfCopies) {
  // The session gives the filter each packet where the reader holds it, and has the filter copy
  // the last one before the reader may move its bytes (a refill). Streams of several reader
  // buffers with repeated packets, counters set back (a repeat with another payload), breaks and
  // garbage: every verdict and count is what the filter gives copies of the packets.
  for (unsigned seed = 1; seed <= 8; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    TsStreamBuilder b(kPid);
    const size_t units[] = {188, 192, 204};
    // Written first so that at least two packets exist when case 3 reaches back; on an empty
    // stream packet_count() - 1 - pick(2) would wrap below zero.
    b.unit_size(units[pick(3)]).add_pat_pmt();
    while (b.packet_count() < 9000) {
      switch (pick(6)) {
        case 0:
        case 1: {
          std::string data(pick(3000) + 1, '\0');
          for (auto& c : data) c = static_cast<char>(pick(256));
          b.add_data(data);
          break;
        }
        case 2:
          b.add_other_pid(static_cast<uint16_t>(256 + pick(4)), pick(40));
          break;
        case 3:
          // (The PAT and PMT come first.)
          for (size_t i = 0, n = pick(30) + 1; i < n; ++i) b.duplicate_packet(b.packet_count() - 1 - pick(2));
          break;
        // If the value picked is the last counter, the next data packet looks like a repeat with
        // another payload. Of the other values, one is in order and the rest make a break.
        case 4:
          b.set_next_counter(static_cast<uint8_t>(pick(16)));
          break;
        default:
          // 0x47 is the sync byte of a transport packet, so this garbage looks like a packet start
          // at every byte.
          if (pick(4) == 0) b.add_garbage(std::string(pick(300), '\x47'));
          break;
      }
    }
    test::ScratchDir dir;
    test::write_file(dir / "rec.ts", b.build());

    std::vector<std::string> copied;
    PayloadFilter by_copy(kPid);
    {
      TsReader reader({dir / "rec.ts"});
      TsPacket packet;
      for (;;) {
        const auto got = reader.next_packet(packet);
        ASSERT_TRUE(got);
        if (*got == PacketRead::ended) break;
        if (*got == PacketRead::packet) copied.push_back(verdict_text(by_copy.accept(packet)));
      }
    }
    std::vector<std::string> in_place;
    PayloadFilter where_held(kPid);
    {
      TsReader reader({dir / "rec.ts"});
      const uint8_t* at = nullptr;
      for (;;) {
        // Has to come before the read. To recognise a repeat the filter needs the last packet's
        // bytes, and here it knows them only by their place in the reader's buffer; after a refill
        // it would compare with other bytes.
        if (!reader.next_stays_in_buffer()) where_held.hold_last_packet();
        const auto got = reader.next_packet_in_place(at);
        ASSERT_TRUE(got);
        if (*got == PacketRead::ended) break;
        if (*got == PacketRead::packet) {
          // Turned into text at once, since the verdict's data lies in the reader's buffer and may
          // be overwritten by a later read.
          in_place.push_back(verdict_text(where_held.accept_in_place(PacketBytes(at, kTsPacketSize))));
        }
      }
    }
    // The sizes are checked first because the loop below uses one index for both vectors.
    ASSERT_EQ(in_place.size(), copied.size()) << "seed " << seed;
    for (size_t i = 0; i < copied.size(); ++i)
      ASSERT_EQ(in_place[i], copied[i]) << "seed " << seed << ", packet " << i;
    EXPECT_EQ(where_held.counters(), by_copy.counters()) << "seed " << seed;
    // Without repeats in the stream the two runs could agree without the last packet ever being
    // compared.
    EXPECT_GT(by_copy.counters().duplicate_packets_skipped, 0u) << "seed " << seed;
  }
}

}  // namespace
}  // namespace zelvan
