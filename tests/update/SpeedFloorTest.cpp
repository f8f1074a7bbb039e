#include "update/net/SpeedFloor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// One step of a transfer's life: bytes arrive, the clock pauses or runs on, or the floor is
// asked; every time in milliseconds.
struct Step {
    enum Kind { Arrive, Pause, Resume, Ask } kind;
    std::uint64_t at;
    std::uint64_t bytes = 0; // Arrive: how many; Ask: 1 when it must be broken, 0 when not
};
Step Arrive(std::uint64_t at, std::uint64_t bytes) {
    return {Step::Arrive, at, bytes};
}
Step PauseAt(std::uint64_t at) {
    return {Step::Pause, at};
}
Step ResumeAt(std::uint64_t at) {
    return {Step::Resume, at};
}
Step Broken(std::uint64_t at) {
    return {Step::Ask, at, 1};
}
Step Holds(std::uint64_t at) {
    return {Step::Ask, at, 0};
}

struct Case {
    const char* name;
    std::uint32_t rate;   // bytes per second
    std::uint32_t window; // ms
    std::vector<Step> steps;
};

TEST(SpeedFloor, BrokenOnlyAfterAWholeWindowBelowTheRate) {
    // Steady at exactly the rate: 1000 bytes each second for two minutes.
    std::vector<Step> steady;
    for (std::uint64_t second = 1; second <= 120; ++second) {
        steady.push_back(Arrive(second * 1000, 1000));
        steady.push_back(Holds(second * 1000));
    }
    // One byte every 30 s: the first question after a whole window finds it broken.
    std::vector<Step> trickle = {Arrive(30000, 1), Holds(30000), Arrive(60000, 1), Broken(60000)};
    const Case cases[] = {
        {"nothing at all", 1000, 60000, {Holds(0), Holds(59999), Broken(60000)}},
        {"nothing, but a rate of 0", 0, 60000, {Holds(60000), Holds(1000000000)}},
        {"a whole window's bytes at once, then nothing",
         1000,
         60000,
         // Counted until the window has passed the slot they came in, then no longer.
         {Arrive(1000, 60000), Holds(60000), Holds(61500), Broken(62000)}},
        {"one byte short of the floor", 1000, 60000, {Arrive(500, 59999), Broken(60000)}},
        {"the floor exactly", 1000, 60000, {Arrive(500, 60000), Holds(60000)}},
        {"steady at the rate", 1000, 60000, steady},
        {"one byte every 30 s", 1024, 60000, trickle},
        {"a pause does not run the clock",
         1000,
         60000,
         {PauseAt(10000), Holds(200000), ResumeAt(100000), Holds(149999), Broken(150000)}},
        {"a pause and resume given twice count once",
         1000,
         60000,
         {PauseAt(10000), PauseAt(20000), ResumeAt(40000), ResumeAt(90000), Holds(89999),
          Broken(90000)}},
        // The held time lies between the bytes before it and the question after it.
        {"bytes before a long pause still count after it",
         1000,
         60000,
         {Arrive(50000, 60000), PauseAt(55000), ResumeAt(3600000), Holds(3600000), Holds(3650000),
          Broken(3657000)}},
        {"a short window: bytes of its first half",
         1024,
         2000,
         // 2048 bytes needed in every 2 s; slots of 34 ms.
         {Arrive(500, 1024), Arrive(1500, 1024), Holds(2000), Holds(2100), Broken(2600)}},
        {"a long silence after bytes",
         1000,
         60000,
         {Arrive(1000, 1), Arrive(10000000, 100000), Holds(10000500), Broken(10061000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSpeedFloor floor(c.rate, c.window, 0);
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Arrive:
                floor.Arrived(step.bytes, step.at);
                break;
            case Step::Pause:
                floor.Pause(step.at);
                break;
            case Step::Resume:
                floor.Resume(step.at);
                break;
            case Step::Ask:
                EXPECT_EQ(floor.Broken(step.at), step.bytes == 1) << "at " << step.at << " ms";
                break;
            }
        }
    }
}

// A time before the floor was made (a clock that went back) runs no time.
TEST(SpeedFloor, StartsItsClockWhenMadeAndNeverBeforeIt) {
    CSpeedFloor floor(1000, 60000, 5000000);
    EXPECT_FALSE(floor.Broken(0));
    EXPECT_FALSE(floor.Broken(5059999));
    EXPECT_TRUE(floor.Broken(5060000));
}

} // namespace
