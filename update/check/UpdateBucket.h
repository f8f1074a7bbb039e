#pragma once
// The install's bucket for staged rollouts (Rollout.h): a number from 0 to 99, drawn once from
// the system's random source and kept in Bin\UpdateBucket.dat (kUpdateBucketPath) as the number
// in decimal without a leading zero, then CR LF, and nothing else. The file is read as outside
// input: at most a few bytes, and only that exact form counts; a file that is missing, not of
// the form or cannot be read is drawn again and written whole (WriteWholeFile).

#include "base/Outcome.h"

#include <optional>
#include <string>
#include <string_view>

std::string FormatUpdateBucket(int bucket);
// Nothing when the text is not what FormatUpdateBucket writes for a bucket from 0 to 99.
std::optional<int> ParseUpdateBucket(std::string_view text);

// The bucket file of the install folder (with its trailing backslash).
std::wstring UpdateBucketFile(const std::wstring& installDir);

// A bucket from 0 to 99, each as likely, from the system's random source; false when the
// source gave nothing.
bool DrawUpdateBucket(int& bucket);

// The install's bucket: the one kept in the file, or a new one drawn and kept there. Failure
// when a drawn bucket cannot be kept (CannotWrite with the system's error: a folder in the
// file's place, a full disk) or none can be drawn: a bucket not kept would be drawn again at
// every run, and the install would soon fall below any share.
Outcome LoadUpdateBucket(const std::wstring& path, int& bucket);
