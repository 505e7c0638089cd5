#include "tanvex/event_track.h"

namespace tanvex {

void EventTrack::Insert(TrackEvent event) {
  if (Count() == 0 || event.time >= At(Count() - 1).time) {
    Append(std::move(event));
    return;
  }
  std::size_t lo = 0;
  std::size_t hi = Count() - 1;  // At(hi) is known to be later than the event
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (At(mid).time > event.time) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  AtInsert(lo, std::move(event));
}

}  // namespace tanvex
