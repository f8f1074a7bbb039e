// make-manifest: writes the Info.xml of a release folder, or checks one against it.
//
//   make-manifest RELEASE_DIR --url-base URL [--objects OUT_DIR] [--log FILE] [-o Info.xml]
//                 [--quiet] [--sign CERT.pem --key KEY.pem [--chain CHAIN.pem] [--serial N]]
//   make-manifest --check Info.xml RELEASE_DIR [--trust ROOT.pem] [--quiet]
//   make-manifest publish RELEASE_DIR --to SITE_DIR --url-base URL --sign ... --trust ROOT.pem
//
// Signing (--sign, --trust) needs OpenSSL and is in the native build only.
// The manifest goes to standard output unless -o names a file; problems and refusals go to
// standard output in --check mode and to standard error otherwise; progress goes to standard
// error. With --objects, every file is copied once into OUT_DIR under the name of its SHA-256
// (see ObjectStore.h) and the Urls point there. Exit status: 0 done, 1 refused or problems
// found, 2 wrong usage.
//
// The pieces: Options (the command line), ReleaseWalk (which files a release holds and under
// which Paths), UrlBase, Hashing (digests and progress), Generate, Check, ObjectStore, Signing,
// and for publish: SafeRelease, CodeSigning, SiteReleases, Publish.

#include "tools/make-manifest/Check.h"
#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Files.h"
#include "tools/make-manifest/Generate.h"
#include "tools/make-manifest/Options.h"
#ifndef _WIN32
#include "tools/make-manifest/Publish.h"
#endif

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

using namespace release_tool;

namespace {

int Run(const std::vector<std::string>& args) {
    const CommandLine line = ReadCommandLine(args);
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(HelpText().c_str(), stdout);
        return kExitDone;
    case CommandLine::Action::WrongUsage:
        Say(stderr, "make-manifest: " + line.problem);
        std::fputs(kUsage, stderr);
        return kExitUsage;
    case CommandLine::Action::Check:
        return Check(line.options);
    case CommandLine::Action::Generate:
        return Generate(line.options);
    case CommandLine::Action::Publish:
#ifdef _WIN32
        return kExitUsage; // refused by ReadCommandLine
#else
        return Publish(line.options);
#endif
    }
    return kExitUsage;
}

int RunGuarded(const std::vector<std::string>& args) {
    try {
        return Run(args);
    } catch (const std::exception& e) {
        return Refuse({std::string("error: ") + e.what()});
    }
}

} // namespace

#ifdef _WIN32
// The wide command line, so that any folder name arrives intact.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(ToUtf8(std::filesystem::path(argv[i])));
    return RunGuarded(args);
}
#else
int main(int argc, char** argv) {
    return RunGuarded(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
