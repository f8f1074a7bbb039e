#pragma once
// Times a Linux tool on a file from a Windows benchmark, the reference the benchmarks compare
// with.

#include "tests/support/HostCommand.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <string>

struct HostToolResult {
    double seconds = 0; // best run
    std::string digest;
};

// Runs `tool FILE` RUNS times in one shell of its own, so neither Wine nor the wait for the
// shell counts, and reads the digest of `digestLength` hex digits it printed ("NAME(file)=
// digest" or "digest  file"). Nothing when the tool failed.
inline HostToolResult TimeHostTool(const std::string& tool, const std::string& unixFile, int runs,
                                   std::size_t digestLength) {
    TempDir dir;
    const std::string out = ShellQuote(UnixPath(dir.path() + L"out"));
    const std::string times = ShellQuote(UnixPath(dir.path() + L"times"));
    const std::string script = "for i in $(seq " + std::to_string(runs) +
                               "); do s=$(date +%s%N); " + tool + " " + ShellQuote(unixFile) +
                               " > " + out + " || exit 1; e=$(date +%s%N); echo $((e - s)) >> " +
                               times + "; done";
    if (RunHostCommand(script) != 0)
        return {};
    HostToolResult result;
    const std::string text = ReadFileBytes(dir.path() + L"times");
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const double seconds = std::atof(text.substr(at, end - at).c_str()) / 1e9;
        if (result.seconds == 0 || seconds < result.seconds)
            result.seconds = seconds;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    const std::string printed = ReadFileBytes(dir.path() + L"out");
    const size_t equals = printed.find("= ");
    result.digest = equals != std::string::npos ? printed.substr(equals + 2, digestLength)
                                                : printed.substr(0, digestLength);
    return result;
}
