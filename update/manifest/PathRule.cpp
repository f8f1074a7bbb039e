#include "update/manifest/PathRule.h"

#include "update/manifest/AsciiText.h"
#include "update/manifest/OwnFiles.h"

namespace {

const char kOutside[] = "does not stay inside the install folder";
// Windows drops a "." segment, trims the dots and blanks that end a name, and makes nothing of
// an empty segment: "Bin\QOVA.exe/." and "Bin\QOVA.exe\ ." open Bin\QOVA.exe under a name
// whose last part is no executable's.
const char kEmptyOrDot[] =
    "has an empty or \".\" segment (or one of dots and blanks only), which Windows opens as "
    "another name";
// Opening such a name opens the device: a read never ends, a write goes to the port.
const char kDevice[] = "names a device";
// An entry could otherwise overwrite the record of the run that installs it, or make it a
// folder so that no later run can write one.
const char kLockRecord[] = "names the updater's lock record, which no manifest may replace";

// The part of a segment before its first dot, trailing blanks removed, as Windows compares it
// with the device names.
bool IsDeviceSegment(const std::string& segment) {
    std::string base = segment.substr(0, segment.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (EqualsIgnoringAsciiCase(base, name))
            return true;
    for (const char* prefix : {"COM", "LPT"}) {
        if (base.size() < 4 || !EqualsIgnoringAsciiCase(base.substr(0, 3), prefix))
            continue;
        const std::string number = base.substr(3);
        if (number.size() == 1 && number[0] >= '1' && number[0] <= '9')
            return true;
        // Superscript one, two and three (U+00B9, U+00B2, U+00B3) in UTF-8.
        if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3")
            return true;
    }
    return false;
}

} // namespace

const char* PathRuleViolation(const std::string& utf8Path) {
    if (utf8Path.empty() || utf8Path[0] == '\\' || utf8Path[0] == '/')
        return kOutside;
    if (utf8Path.find(':') != std::string::npos || utf8Path.find('\0') != std::string::npos)
        return kOutside;
    const char* violation = nullptr;
    std::size_t start = 0;
    while (start <= utf8Path.size()) {
        std::size_t end = utf8Path.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = utf8Path.size();
        const std::string segment = utf8Path.substr(start, end - start);
        // A ".." anywhere outweighs the other faults: it is the one that leaves the folder.
        if (segment == "..")
            return kOutside;
        if (!violation && segment.find_first_not_of(". ") == std::string::npos)
            violation = kEmptyOrDot;
        else if (!violation && IsDeviceSegment(segment))
            violation = kDevice;
        start = end + 1;
    }
    if (!violation && NamesInstallLockRecord(utf8Path))
        violation = kLockRecord;
    return violation;
}
