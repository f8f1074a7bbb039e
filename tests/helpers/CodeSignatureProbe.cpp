// Runs the code signature test from an executable that is never signed, for the case of an
// unsigned updater: exit code 100 when the file given is trusted, 101 when it is not.

#include "update/trust/CodeSignature.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2)
        return 2;
    return IsTrustedCode(argv[1]) ? 100 : 101;
}
