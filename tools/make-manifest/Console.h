#pragma once
// What the release tool prints: whole lines, names in quotes, sizes in MiB, and its exit
// statuses. Portable: no Windows header.

#include <cstdio>
#include <string>
#include <vector>

namespace release_tool {

constexpr int kExitDone = 0;
constexpr int kExitRefused = 1; // refused, or problems found by the check
constexpr int kExitUsage = 2;

void Say(std::FILE* stream, const std::string& text);
std::string Quote(const std::string& text);
std::string Mebibytes(unsigned long long bytes);

// Every problem on standard error, one line each; then kExitRefused.
int Refuse(const std::vector<std::string>& problems);

} // namespace release_tool
