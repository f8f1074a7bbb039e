/*
 * Builds one command line for the Linux side in each function and gives true only when it exits
 * with 0. Windows paths go through UnixPath and then ShellQuote before they enter the command.
 */
#include "tests/support/PatchFiles.h"

#include "tests/support/HostCommand.h"

bool MakePatch(const std::wstring& oldFile, const std::wstring& newFile, const std::wstring& patch,
               const std::string& options) {
    // The options stay unquoted, so the shell splits several of them into separate words.
    const std::string command =
        "zstd -qq -f " + options + " --patch-from=" + ShellQuote(UnixPath(oldFile)) + " " +
        ShellQuote(UnixPath(newFile)) + " -o " + ShellQuote(UnixPath(patch));
    return RunHostCommand(command) == 0;
}

bool MakeChangedDataFiles(const std::wstring& oldFile, const std::wstring& newFile,
                          unsigned long long bytes, unsigned every) {
    // A block is replaced when its index modulo `every` is half of `every`: for 100 that is blocks
    // 50, 150, 250, so a file of 50 blocks or fewer stays an exact copy.
    const std::string script = R"py(
import os, sys
old, new, size, every = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
block = 4096
with open(old, "wb") as out:
    left = size
    while left:
        piece = min(left, 1 << 24)
        out.write(os.urandom(piece))
        left -= piece
with open(old, "rb") as source, open(new, "wb") as out:
    index = 0
    while True:
        data = source.read(block)
        if not data:
            break
        out.write(os.urandom(len(data)) if index % every == every // 2 else data)
        index += 1
)py";
    return RunHostCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(UnixPath(oldFile)) +
                          " " + ShellQuote(UnixPath(newFile)) + " " + std::to_string(bytes) + " " +
                          std::to_string(every)) == 0;
}
