#pragma once
// Real memory exhaustion for a test: reserves every free range of the process's address space
// but one of `freeBytes`, so that an allocation larger than that fails as it does in a 32-bit
// process whose address space is used up, while small ones still find room in the heap. Only
// address space is taken (reserved, not committed), and all of it is given back when the object
// goes away, also when the test failed. Leave a few MiB: Wine's own side shares the space.

#include <cstddef>
#include <vector>

class AddressSpaceHog {
public:
    explicit AddressSpaceHog(std::size_t freeBytes);
    ~AddressSpaceHog();
    AddressSpaceHog(const AddressSpaceHog&) = delete;
    AddressSpaceHog& operator=(const AddressSpaceHog&) = delete;

    // Bytes reserved; a 32-bit process has 2 GiB in all.
    std::size_t reservedBytes() const { return reserved_; }

private:
    std::vector<void*> blocks_;
    std::size_t reserved_ = 0;
};
