#pragma once
// The staged rollout of a release: the manifest root's Rollout="P" offers it to P % of the
// installs, those whose bucket (drawn once per install, 0 to 99) is below P. Portable: no
// Windows header; the updater and the release tool read Rollout by this one rule.

#include <optional>
#include <string>
#include <string_view>

constexpr int kBucketCount = 100; // buckets 0 to 99
constexpr int kFullRollout = 100;

struct Rollout {
    int percent = kFullRollout; // 0 to 100
    bool malformed = false;     // the attribute was there but not a percentage: percent is 0
};

// The root's Rollout as written: absent means every install (100). An integer from 0 to 100 in
// plain decimal, digits only, without a sign, blanks or a leading zero ("0" itself is one),
// gives that share; anything else ("10%", "5.5", " 10", "010", "101", "") is malformed and
// offers the release to no install, so that a typo never ships to everyone.
Rollout ReadManifestRollout(const std::optional<std::string>& text);

// Whether an install of this bucket takes a release of this rollout.
constexpr bool IsOfferedTo(int bucket, const Rollout& rollout) {
    return bucket < rollout.percent;
}

// A value from a manifest as a record or a message may show it: at most 40 characters,
// printable ASCII as it is, every other byte as \xNN.
std::string ShownValue(std::string_view text);
