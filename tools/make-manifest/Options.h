#pragma once
// The release tool's command line: what it asks for, or what is wrong with it. Nothing is
// checked here that needs a file. Portable: no Windows header.

#include <optional>
#include <string>
#include <vector>

namespace release_tool {

// The forms of the command line, for wrong usage.
extern const char kUsage[];

// One option as --help explains it.
struct OptionHelp {
    const char* name;  // "--url-base"
    const char* value; // "URL", or empty for a switch
    const char* text;  // what it does, in a line
};
const std::vector<OptionHelp>& OptionHelps();

// The whole of --help: what the tool does, its forms, every option in a line, examples.
std::string HelpText();

struct Options {
    bool check = false;
    bool publish = false; // `make-manifest publish RELEASE_DIR --to SITE_DIR ...`
    bool quiet = false;
    std::vector<std::string> positional; // the release folder; with --check, the manifest first
    std::optional<std::string> urlBase, logFile, output, objects;
    std::optional<std::string> sign, key, chain, serial, trust;
    std::vector<std::string> previous; // --previous, in the order given
    std::optional<int> patchLevel;
    std::optional<std::string> to;      // publish: the folder the --url-base URL serves
    bool signCode = false;              // publish: sign the unsigned programs
    std::optional<int> patchesFrom;     // publish: patches from the newest K earlier releases
    bool checkUrl = false;              // publish: fetch the staged release through the URL
    std::optional<std::string> rollout; // the root's Rollout: the share of installs offered it
    std::optional<std::string> channel; // the root's Channel; publish: SITE_DIR/NAME/Info.xml
};

struct CommandLine {
    enum class Action { Generate, Check, Publish, Help, WrongUsage };
    Action action = Action::WrongUsage;
    Options options;
    std::string problem; // what is wrong, for WrongUsage
};

// The arguments after the program's name, in UTF-8. The Windows build refuses the signing
// options and publish, having no OpenSSL, and --previous outside --check, having no Zstandard
// encoder.
CommandLine ReadCommandLine(const std::vector<std::string>& args);

} // namespace release_tool
