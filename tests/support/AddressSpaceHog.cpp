#include "tests/support/AddressSpaceHog.h"

#include <windows.h>

namespace {

DWORD WINAPI EndAtOnce(void*) {
    return 0;
}

} // namespace

AddressSpaceHog::AddressSpaceHog(std::size_t freeBytes) {
    // Wine's own Unix side lives in the same address space, and the C library it runs on loads
    // a library the first time any thread ends: a thread that first ended while the space is
    // taken would abort the process. So one thread ends before.
    if (HANDLE thread = CreateThread(nullptr, 0, &EndAtOnce, nullptr, 0, nullptr)) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    // The range left free is taken first, so that the rest cannot use it, and given back last.
    void* left = freeBytes ? VirtualAlloc(nullptr, freeBytes, MEM_RESERVE, PAGE_NOACCESS) : nullptr;
    blocks_.reserve(4096);
    for (std::size_t size = std::size_t(1) << 30; size >= 64 * 1024; size /= 2) {
        while (blocks_.size() < blocks_.capacity()) {
            void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
            if (!block)
                break;
            blocks_.push_back(block);
            reserved_ += size;
        }
    }
    if (left)
        VirtualFree(left, 0, MEM_RELEASE);
}

AddressSpaceHog::~AddressSpaceHog() {
    for (void* block : blocks_)
        VirtualFree(block, 0, MEM_RELEASE);
}
