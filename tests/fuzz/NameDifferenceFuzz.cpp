// libFuzzer target for the reading of certificate names that explains a refused publisher
// (update/trust/NameDifference.h): the input is split into two names, and beyond the
// sanitizers' own checks the reading keeps its promises: no difference between equal bytes,
// always one between unequal bytes, and a text for every name.

#include "update/trust/NameDifference.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte says where the second name starts.
    const std::size_t split = size == 0 ? 0 : 1 + data[0] % size;
    const std::string_view ours = input.substr(size == 0 ? 0 : 1, split - (size == 0 ? 0 : 1));
    const std::string_view theirs = input.substr(split);
    if (!DescribeNameDifference(ours, ours).empty() ||
        DescribeNameDifference(ours, theirs).empty() != (ours == theirs) ||
        NameText(theirs).empty()) {
        std::fprintf(stderr, "the name reading broke a promise\n");
        std::abort();
    }
    return 0;
}
