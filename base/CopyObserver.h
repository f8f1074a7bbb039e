#pragma once
// What a transfer or a patch hands on of the copy it writes, so that whoever verifies the copy
// can hash it as it arrives instead of reading it again: every block, once written, in order.
// Called on the writer's thread.

#include <cstddef>
#include <cstdint>
#include <string>

class ICopyObserver {
public:
    // The copy at `path` starts anew, at zero bytes: what was handed on before is no part of it.
    virtual void Restart(const std::wstring& path) = 0;
    // The copy goes on after the first `kept` bytes of the file at `path`, which an earlier try
    // left: they are the copy's start. False when they cannot be taken (the try then fails).
    virtual bool Continue(const std::wstring& path, std::uint64_t kept) = 0;
    // `size` more bytes of the copy, just written.
    virtual void Written(const char* data, std::size_t size) = 0;

protected:
    ~ICopyObserver() = default;
};
