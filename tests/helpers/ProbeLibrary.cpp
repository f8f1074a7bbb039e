// A real library for the code signature tests; what it exports does not matter.

#include <windows.h>

extern "C" __declspec(dllexport) int ProbeLibraryVersion() {
    return 1;
}
