/*
 * Checks that EventTrack keeps events sorted by time as they are inserted, and that its storage
 * grows in fixed steps. The helper At puts a number into an event's data. Tags reads those numbers
 * back in track order, which shows where events of equal time ended up.
 */
#include "tanvex/event_track.h"

#include <gtest/gtest.h>

#include <vector>

namespace tanvex {
namespace {

TrackEvent At(std::int32_t time, std::uint32_t tag) {
  TrackEvent event;
  event.time = time;
  event.status = kNoteOn;
  event.data = tag;
  return event;
}

std::vector<std::uint32_t> Tags(const EventTrack& track) {
  std::vector<std::uint32_t> tags;
  for (const TrackEvent& event : track) tags.push_back(event.data);
  return tags;
}

TEST(EventTrack, KeepsTimeOrderAndTheOrderOfEqualTimes) {
  // The inserts are (time, tag) pairs. An event goes after those of its own time, so tag 5 at time
  // 5 lands behind 2 and 3 but before 4 at time 10.
  const struct {
    std::string what;
    std::vector<std::pair<std::int32_t, std::uint32_t>> inserts;
    std::vector<std::uint32_t> order;
  } cases[] = {
      {"in time order", {{0, 1}, {0, 2}, {5, 3}, {5, 4}}, {1, 2, 3, 4}},
      {"earlier time, none equal", {{0, 1}, {10, 2}, {5, 3}}, {1, 3, 2}},
      {"before everything", {{5, 1}, {10, 2}, {0, 3}}, {3, 1, 2}},
      {"after all of the same time", {{0, 1}, {5, 2}, {5, 3}, {10, 4}, {5, 5}}, {1, 2, 3, 5, 4}},
      // A note-off and a note-on at time 12 in a track that already holds later pitch bends.
      {"note-off before note-on", {{12, 1}, {16, 2}, {20, 3}, {12, 4}, {12, 5}}, {1, 4, 5, 2, 3}},
  };
  for (const auto& c : cases) {
    EventTrack track;
    for (const auto& [time, tag] : c.inserts) track.Insert(At(time, tag));
    EXPECT_EQ(Tags(track), c.order) << c.what;
    for (std::size_t i = 1; i < track.Count(); ++i) {
      EXPECT_LE(track.At(i - 1).time, track.At(i).time) << c.what;
    }
  }
}

TEST(EventTrack, GrowsByFiveHundredTwelveEvents) {
  EventTrack track;
  EXPECT_EQ(track.Capacity(), 0u);
  track.Insert(At(0, 0));
  EXPECT_EQ(track.Capacity(), 512u);
  // Event 0 is already in, so the last of these is the 513th and needs a second block.
  for (std::uint32_t i = 1; i <= 512; ++i) track.Insert(At(static_cast<std::int32_t>(i), i));
  EXPECT_EQ(track.Capacity(), 1024u);
}

}  // namespace
}  // namespace tanvex
