/*
 * Turns the argument list into a CommandLine in two stages. ReadCommandLine walks the arguments
 * once and judges each value by itself; Combined, or CombinedPublish for a publish, then judges
 * what the options allow together and picks the action. The first problem found ends the work and
 * comes back through Wrong as text for the user. The help text is put together from the usage
 * forms and the option table, which the parser does not consult, so a new option has to be entered
 * in each of them as well as in the parser.
 */
#include "tools/make-manifest/Options.h"

#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/UrlBase.h"
#include "update/manifest/ChannelName.h"
#include "update/manifest/Rollout.h"

#include <algorithm>

namespace release_tool {

const char kUsage[] =
    "usage: make-manifest RELEASE_DIR --url-base URL [--objects OUT_DIR] [--log FILE]\n"
    "                     [-o Info.xml] [--quiet] [--sign CERT.pem --key KEY.pem\n"
    "                     [--chain CHAIN.pem] [--serial N] [--trust ROOT.pem]]\n"
    "                     [--previous OLD.xml ... [--patch-level N]]\n"
    "                     [--rollout P] [--channel NAME]\n"
    "       make-manifest --check Info.xml RELEASE_DIR [--trust ROOT.pem] [--quiet]\n"
    "       make-manifest --check Info.xml --objects DIR [--previous OLD.xml ...]\n"
    "                     [--trust ROOT.pem] [--quiet]\n"
    "       make-manifest --check URL [--trust ROOT.pem] [--quiet]\n"
    "       make-manifest publish RELEASE_DIR --to SITE_DIR --url-base URL\n"
    "                     --sign CERT.pem --key KEY.pem [--chain CHAIN.pem]\n"
    "                     --trust ROOT.pem\n"
    "                     [--serial N] [--log FILE] [--sign-code] [--patches-from K]\n"
    "                     [--check-url] [--patch-level N] [--rollout P]\n"
    "                     [--channel NAME] [--quiet]\n";

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. HelpText prints the rows in this order. A switch has an empty value, not a null
// one, because HelpText reads the value's first character.
const std::vector<OptionHelp>& OptionHelps() {
    static const std::vector<OptionHelp> options = {
        {"--url-base", "URL", "where the files are published: each Url is URL/PATH"},
        {"--objects", "DIR", "store each file in DIR under its SHA-256 (check: read it)"},
        {"--log", "FILE", "release notes (UTF-8), the clients' UpdateLog.log"},
        {"-o", "FILE", "write the manifest to FILE, not standard output"},
        {"--sign", "CERT.pem", "sign the manifest with this code-signing certificate"},
        {"--key", "KEY.pem", "the private key of the --sign certificate"},
        {"--chain", "CHAIN.pem", "intermediate certificates for the signature to carry"},
        {"--serial", "N", "the manifest's Serial (default: UTC YYYYMMDDhhmmss)"},
        {"--trust", "ROOT.pem", "the clients' root: judge every chain against it"},
        {"--previous", "OLD.xml", "a release before: patches from it, Removes (repeatable)"},
        {"--patch-level", "N", "Zstandard level of the patches, 1 to 19 (default 19)"},
        {"--rollout", "P", "offer the release to P % of installs (default 100)"},
        {"--channel", "NAME", "the release's channel; publish: into SITE_DIR/NAME/"},
        {"--check", "", "check Info.xml and its files as the updater reads them"},
        {"publish", "", "publish a release into --to, checked, Info.xml last"},
        {"--to", "SITE_DIR", "publish: the folder that --url-base serves (QOVA/)"},
        {"--sign-code", "", "publish: sign the unsigned programs, into copies"},
        {"--patches-from", "K", "publish: patches from the newest K releases (default 5)"},
        {"--check-url", "", "publish: fetch the staged release through URL first"},
        {"--quiet", "", "problems only: no progress, no summary"},
        {"--help", "", "this text (also -h)"},
    };
    return options;
}

std::string HelpText() {
    std::string text =
        "make-manifest: writes the Info.xml of a release folder, or checks one before the\n"
        "clients see it: every file, every program's code signature and the manifest's\n"
        "signature, by the updater's own rules.\n\n";
    text += kUsage;
    text += "\noptions:\n";
    for (const OptionHelp& option : OptionHelps()) {
        std::string left = std::string("  ") + option.name;
        if (*option.value)
            left += std::string(" ") + option.value;
        // Pads the left column to 23 characters so that the explanations line up: "  --previous
        // OLD.xml" has 20 and gets 3 blanks. A left part of 23 characters or more would still get
        // one blank, from size() + 1, and push only its own line to the right.
        left.resize(std::max<std::size_t>(left.size() + 1, 23), ' ');
        text += left + option.text + "\n";
    }
    text += "\nexamples:\n"
            "  make-manifest release --url-base https://updates.example.com/QOVA/objects \\\n"
            "      --objects objects --sign publisher.crt --key publisher.key \\\n"
            "      --chain intermediates.pem --trust root.crt -o Info.xml\n"
            "  make-manifest --check Info.xml release --trust root.crt\n"
            "  make-manifest --check Info.xml --objects objects --trust root.crt\n"
            "  make-manifest release --url-base https://updates.example.com/QOVA/objects \\\n"
            "      --objects objects --previous Info-1.9.xml --previous Info-1.8.xml \\\n"
            "      --sign publisher.crt --key publisher.key -o Info.xml\n"
            "  make-manifest --check Info.xml --objects objects --previous Info-1.9.xml \\\n"
            "      --previous Info-1.8.xml --trust root.crt\n"
            "  make-manifest --check https://example.com/QOVA/Info.xml --trust root.crt\n"
            "  make-manifest publish release --to /srv/updates/QOVA \\\n"
            "      --url-base https://updates.example.com/QOVA --sign publisher.crt \\\n"
            "      --key publisher.key --chain intermediates.pem --trust root.crt --sign-code\n"
            "  make-manifest publish release --to /srv/updates/QOVA --channel beta \\\n"
            "      --rollout 10 --url-base https://updates.example.com/QOVA \\\n"
            "      --sign publisher.crt --key publisher.key --trust root.crt\n\n"
            "Exit status: 0 done, 1 refused or problems found, 2 wrong usage.\n"
            "Signing and --trust need the native build (OpenSSL), and so does making\n"
            "patches (the Zstandard encoder). See docs/publishing.md.\n";
    return text;
}

namespace {

// The action is left at its default, WrongUsage, and that is what marks the result as a refusal.
// The options read so far are not passed on.
CommandLine Wrong(const std::string& problem) {
    CommandLine line;
    line.problem = problem;
    return line;
}

// What publish takes: every earlier release in SITE_DIR/releases is used only when its signature
// verifies to the clients' root and its signer is the publisher, so the signing options and
// --trust are needed.
CommandLine CombinedPublish(const Options& options) {
#ifdef _WIN32
    (void)options;
    return Wrong("publish needs the native build of make-manifest (OpenSSL signs the manifest and "
                 "osslsigncode the programs); this Windows build makes and checks manifests only");
#else
    CommandLine line;
    line.options = options;
    // These four options mean something only outside publish, where the user names the manifest,
    // the objects folder and the earlier releases. Refusing them first gives the user this
    // explanation instead of a complaint about a missing option.
    if (options.check || options.output || options.objects || !options.previous.empty())
        return Wrong("publish takes no --check, -o, --objects or --previous: it writes into "
                     "--to SITE_DIR and finds the earlier releases in SITE_DIR/releases");
    if (options.positional.size() != 1)
        return Wrong("publish takes one release folder");
    if (!options.to)
        return Wrong("publish needs --to SITE_DIR, the folder that --url-base serves");
    if (!options.urlBase)
        return Wrong("publish needs --url-base, the URL of SITE_DIR");
    if (!options.sign || !options.key || !options.trust)
        return Wrong("publish needs --sign, --key and --trust: its earlier releases are trusted "
                     "only as signed by the publisher to the clients' root");
    // Options not tested above are passed on as they were read. --patch-level, for one, needs no
    // --previous here, unlike in Combined, because publish finds the earlier releases itself.
    line.action = CommandLine::Action::Publish;
    return line;
#endif
}

// What the options allow together, once all are read.
CommandLine Combined(const Options& options) {
    CommandLine line;
    line.options = options;
    // Publish is split off before anything else is judged, so "publish ... --check" is answered
    // with publish's own message, and the rules below need not allow for publish's options.
    if (options.publish)
        return CombinedPublish(options);
    if (options.check) {
        // A published manifest is fetched with its files; one on disk is read beside them.
        const bool published = !options.positional.empty() && IsHttpUrl(options.positional[0]);
        // The number of positional arguments expected: the manifest alone when its files come from
        // --objects or from the web, else the manifest and the release folder. "--check Info.xml
        // release" needs 2, "--check Info.xml --objects DIR" needs 1.
        const std::size_t folders = options.objects || published ? 1u : 2u;
        // With no positional argument at all, `published` is false and the count test refuses the
        // line. A URL together with --objects is refused too, as the files would have two sources.
        // --previous passes only with --objects, where the old versions are looked up. An option
        // added to the tool is silently accepted with --check unless it is listed here.
        if (options.positional.size() != folders || (published && options.objects) ||
            options.urlBase || options.logFile || options.output || options.sign || options.key ||
            options.chain || options.serial || options.patchLevel || options.to ||
            options.signCode || options.patchesFrom || options.checkUrl || options.rollout ||
            options.channel || (!options.previous.empty() && !options.objects))
            return Wrong("--check takes a manifest and a release folder (or --objects DIR "
                         "[--previous OLD.xml]), or a manifest's URL; --trust, and no other "
                         "option");
        line.action = CommandLine::Action::Check;
        return line;
    }
    // From here on the line asks for a new manifest, and the one positional argument is the
    // release folder.
    if (options.positional.size() != 1)
        return Wrong("one release folder expected");
    if (!options.urlBase)
        return Wrong("--url-base is needed");
    // Without --sign there is no signature of this run for the root to judge; --check has already
    // returned above, so it does not reach this test.
    if (options.trust && !options.sign)
        return Wrong("--trust goes with --check or --sign");
    // True when exactly one of the two was given. Later tests can therefore look at --sign alone
    // and know that the key is there as well.
    if (options.sign.has_value() != options.key.has_value())
        return Wrong("--sign and --key go together");
    if (!options.sign && (options.chain || options.serial))
        return Wrong("--chain and --serial go with --sign");
    if (!options.previous.empty() && !options.objects)
        return Wrong("--previous needs --objects: the old files are found there, and the patches "
                     "are stored there");
    // The level matters only where patches are made, and patches are made only from an earlier
    // release.
    if (options.patchLevel && options.previous.empty())
        return Wrong("--patch-level goes with --previous");
    if (options.to || options.signCode || options.patchesFrom || options.checkUrl)
        return Wrong("--to, --sign-code, --patches-from and --check-url go with publish");
#ifdef _WIN32
    // This stands after the --check branch on purpose: checking patches needs only a decoder, so
    // --check with --previous still works in the Windows build.
    if (!options.previous.empty())
        return Wrong("--previous needs the native build of make-manifest (the Zstandard "
                     "encoder); this Windows build makes no patches, and checks them with --check");
#endif
    line.action = CommandLine::Action::Generate;
    return line;
}

} // namespace

// Goes through the arguments by index, because an option with a value also consumes the argument
// after it. An option given twice keeps its last value, except --previous, which collects them
// all.
CommandLine ReadCommandLine(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument as the value and moves `i` past it, so that the loop does not
        // read it again as an option. The value is taken whatever it looks like: in "--to --quiet"
        // the folder is "--quiet". At the end of the list it returns false and leaves `into`
        // alone.
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        // The word is a command only in first place. Anywhere else it is a positional argument, so
        // a release folder may be called "publish" when something stands before it.
        if (i == 0 && arg == "publish") {
            options.publish = true;
        } else if (arg == "--check") {
            options.check = true;
        } else if (arg == "--sign-code") {
            options.signCode = true;
#ifdef _WIN32
            return Wrong("--sign-code needs the native build of make-manifest (osslsigncode); this "
                         "Windows build signs nothing");
#endif
        } else if (arg == "--check-url") {
            options.checkUrl = true;
        } else if (arg == "--to") {
            if (!value(options.to))
                return Wrong("--to needs a folder");
        } else if (arg == "--patches-from") {
            std::optional<std::string> count;
            // The empty, length and digit tests come before std::stoi, which throws on text
            // without a number and on one too large for an int. Three digits at most keep the
            // result within 0 to 999; "007" is read as 7.
            if (!value(count) || count->empty() || count->size() > 3 ||
                count->find_first_not_of("0123456789") != std::string::npos)
                return Wrong("--patches-from needs a number of releases, 0 to 999");
            options.patchesFrom = std::stoi(*count);
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--url-base") {
            if (!value(options.urlBase))
                return Wrong("--url-base needs a URL");
        } else if (arg == "--log") {
            if (!value(options.logFile))
                return Wrong("--log needs a file");
        } else if (arg == "--objects") {
            if (!value(options.objects))
                return Wrong("--objects needs a folder");
        } else if (arg == "-o") {
            if (!value(options.output))
                return Wrong("-o needs a file");
        } else if (arg == "--sign" || arg == "--key" || arg == "--chain" || arg == "--trust") {
            // The four options differ only in where the value goes, so the reference picks the
            // field and the rest is shared. --trust is the last, unnamed case: an option added to
            // the condition above needs its own branch here.
            std::optional<std::string>& into = arg == "--sign"    ? options.sign
                                               : arg == "--key"   ? options.key
                                               : arg == "--chain" ? options.chain
                                                                  : options.trust;
            if (!value(into))
                return Wrong(arg + " needs a PEM file");
#ifdef _WIN32
            // The value is read before this refusal, so a missing file name is reported as such in
            // both builds.
            return Wrong(arg + " needs the native build of make-manifest (OpenSSL); this Windows "
                               "build signs nothing, and judges code signatures against the "
                               "machine's trusted roots");
#endif
        } else if (arg == "--previous") {
            std::optional<std::string> manifest;
            if (!value(manifest))
                return Wrong("--previous needs a manifest");
            // Kept in the order given, which matters later: NewestRelease falls back on the last
            // one when none has a signed serial.
            options.previous.push_back(*manifest);
        } else if (arg == "--patch-level") {
            std::optional<std::string> level;
            // The tests run from left to right, so std::stoi sees only one or two digits and
            // cannot throw. "0" and "00" fail the lower bound, "20" the upper one, and "05" is
            // read as 5.
            if (!value(level) || level->empty() || level->size() > 2 ||
                level->find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(*level) < 1 || std::stoi(*level) > 19)
                return Wrong("--patch-level needs a level from 1 to 19");
            options.patchLevel = std::stoi(*level);
        } else if (arg == "--serial") {
            if (!value(options.serial))
                return Wrong("--serial needs a number");
        } else if (arg == "--rollout") {
            // The updater offers a release of a malformed Rollout to no install: none is written.
            if (!value(options.rollout) || ReadManifestRollout(options.rollout).malformed)
                return Wrong("--rollout needs a share of the installs from 0 to 100, in plain "
                             "decimal (no %, sign, blank, fraction or leading zero)");
        } else if (arg == "--channel") {
            if (!value(options.channel))
                return Wrong("--channel needs a name");
            // ChannelNameProblem gives null for a good name and otherwise the reason, which goes
            // into the message next to the quoted name.
            if (const char* why = ChannelNameProblem(*options.channel))
                return Wrong("--channel " + Quote(*options.channel) + ": " + why +
                             "; a channel is 1 to 32 of a-z, 0-9 and '-', beginning with a "
                             "letter, and neither objects nor releases");
        } else if (arg == "--help" || arg == "-h") {
            // Help ends the reading at once, so nothing after it is judged, and Combined does not
            // complain about a missing folder. A mistake before it on the line is still reported
            // first.
            CommandLine line;
            line.action = CommandLine::Action::Help;
            return line;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Only an argument of two or more characters that begins with '-' counts as an unknown
            // option. A lone "-" and an empty argument fall through to the positional ones.
            return Wrong("unknown option " + Quote(arg));
        } else {
            options.positional.push_back(arg);
        }
    }
    // Rules between options wait until here because the options may come in any order: --key may
    // stand before --sign.
    return Combined(options);
}

} // namespace release_tool
