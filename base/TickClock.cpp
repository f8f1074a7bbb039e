#include "base/TickClock.h"

#include <windows.h>

namespace {

class SystemClock final : public ITickClock {
public:
    std::uint64_t NowMs() override { return GetTickCount64(); }
};

} // namespace

ITickClock& SystemTickClock() {
    // Nothing to destroy: workers may still measure while the process ends.
    static SystemClock clock;
    return clock;
}
