// The release tool's command line: what each combination asks for, or why it is wrong usage.

#include "tools/make-manifest/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace release_tool;

namespace {

using Action = CommandLine::Action;

// The tables below compare the whole text, so a reworded message in the parser needs the same
// change here. One text answers quite different mistakes: a URL followed by a folder, a manifest
// with neither folder nor --objects, and --patch-level beside --check.
const char kCheckForms[] =
    "--check takes a manifest and a release folder (or --objects DIR [--previous OLD.xml]), or "
    "a manifest's URL; --trust, and no other option";

// Turns the action into a word so that a failed comparison prints "Check" against "WrongUsage",
// not two enum numbers. The switch has no default, which lets a compiler that warns about
// unhandled enumerators point here when an action is added.
const char* Name(Action action) {
    switch (action) {
    case Action::Generate:
        return "Generate";
    case Action::Check:
        return "Check";
    case Action::Publish:
        return "Publish";
    case Action::Help:
        return "Help";
    case Action::WrongUsage:
        return "WrongUsage";
    }
    // Reached only by a value that is none of the enumerators. Without it the function would run
    // off its end, which is undefined behaviour, and "?" equals no name a row can expect.
    return "?";
}

// Each row is parsed on its own, and both the action and the exact message must match. Word order
// matters in some rows: --help before --bogus gives Help, while --bogus before --help is reported
// as an unknown option, so whichever the parser meets first decides.
TEST(Options, WhatTheCommandLineAsksFor) {
    struct Case {
        // The words after the program's own name; a row with no words at all stands for the bare
        // command.
        std::vector<std::string> args;
        Action action;
        std::string problem;
    } cases[] = {
        {{"rel", "--url-base", "http://h"}, Action::Generate, ""},
        {{"--url-base", "http://h", "rel", "-o", "Info.xml", "--quiet"}, Action::Generate, ""},
        {{"rel", "--url-base", "http://h", "--sign", "c.pem", "--key", "k.pem", "--chain", "ch.pem",
          "--serial", "7"},
         Action::Generate,
         ""},
        {{"--check", "Info.xml", "rel"}, Action::Check, ""},
        {{"Info.xml", "--check", "rel", "--trust", "root.pem", "--quiet"}, Action::Check, ""},
        {{"--check", "Info.xml", "--objects", "objects", "--trust", "root.pem"}, Action::Check, ""},
        {{"--check", "HTTPS://h/QOVA/Info.xml", "--trust", "root.pem"}, Action::Check, ""},
        {{"--check", "http://h/QOVA/Info.xml", "rel"}, Action::WrongUsage, kCheckForms},
        {{"--check", "http://h/QOVA/Info.xml", "--objects", "o"}, Action::WrongUsage, kCheckForms},
        {{"rel", "--url-base", "u", "--sign", "c.pem", "--key", "k.pem", "--trust", "r.pem"},
         Action::Generate,
         ""},
        {{"--help", "--bogus"}, Action::Help, ""},
        {{"rel", "-h"}, Action::Help, ""},
        {{}, Action::WrongUsage, "one release folder expected"},
        {{"a", "b", "--url-base", "http://h"}, Action::WrongUsage, "one release folder expected"},
        {{"rel"}, Action::WrongUsage, "--url-base is needed"},
        {{"rel", "--url-base"}, Action::WrongUsage, "--url-base needs a URL"},
        {{"rel", "--url-base", "u", "--log"}, Action::WrongUsage, "--log needs a file"},
        {{"rel", "--url-base", "u", "--objects"}, Action::WrongUsage, "--objects needs a folder"},
        {{"rel", "--url-base", "u", "-o"}, Action::WrongUsage, "-o needs a file"},
        {{"rel", "--url-base", "u", "--key"}, Action::WrongUsage, "--key needs a PEM file"},
        {{"rel", "--url-base", "u", "--serial"}, Action::WrongUsage, "--serial needs a number"},
        {{"--bogus", "--help"}, Action::WrongUsage, "unknown option \"--bogus\""},
        {{"rel", "--url-base", "u", "--trust", "r.pem"},
         Action::WrongUsage,
         "--trust goes with --check or --sign"},
        {{"rel", "--url-base", "u", "--sign", "c.pem"},
         Action::WrongUsage,
         "--sign and --key go together"},
        {{"rel", "--url-base", "u", "--key", "k.pem"},
         Action::WrongUsage,
         "--sign and --key go together"},
        {{"rel", "--url-base", "u", "--serial", "7"},
         Action::WrongUsage,
         "--chain and --serial go with --sign"},
        {{"rel", "--url-base", "u", "--chain", "ch.pem"},
         Action::WrongUsage,
         "--chain and --serial go with --sign"},
        {{"--check", "Info.xml"}, Action::WrongUsage, kCheckForms},
        {{"--check", "Info.xml", "rel", "--objects", "o"}, Action::WrongUsage, kCheckForms},
        {{"--check", "Info.xml", "rel", "--url-base", "http://h"}, Action::WrongUsage, kCheckForms},
        {{"rel", "--url-base", "u", "--objects", "o", "--previous", "1.xml", "--previous", "2.xml",
          "--patch-level", "3"},
         Action::Generate,
         ""},
        {{"--check", "Info.xml", "--objects", "o", "--previous", "1.xml"}, Action::Check, ""},
        {{"rel", "--url-base", "u", "--previous", "1.xml"},
         Action::WrongUsage,
         "--previous needs --objects: the old files are found there, and the patches are stored "
         "there"},
        {{"rel", "--url-base", "u", "--previous"},
         Action::WrongUsage,
         "--previous needs a manifest"},
        {{"rel", "--url-base", "u", "--objects", "o", "--patch-level", "3"},
         Action::WrongUsage,
         "--patch-level goes with --previous"},
        {{"--check", "Info.xml", "rel", "--previous", "1.xml"}, Action::WrongUsage, kCheckForms},
        {{"--check", "http://h/QOVA/Info.xml", "--previous", "1.xml"},
         Action::WrongUsage,
         kCheckForms},
        {{"--check", "Info.xml", "--objects", "o", "--previous", "1.xml", "--patch-level", "3"},
         Action::WrongUsage,
         kCheckForms},
        {{"--check", "Info.xml", "rel", "--sign-code"}, Action::WrongUsage, kCheckForms},
        {{"publish",
          "rel",
          "--to",
          "site",
          "--url-base",
          "u",
          "--sign",
          "c.pem",
          "--key",
          "k.pem",
          "--trust",
          "r.pem",
          "--sign-code",
          "--patches-from",
          "2",
          "--check-url",
          "--serial",
          "9",
          "--log",
          "notes.txt",
          "--patch-level",
          "3"},
         Action::Publish,
         ""},
        {{"publish", "rel", "--url-base", "u", "--sign", "c.pem", "--key", "k.pem", "--trust",
          "r.pem"},
         Action::WrongUsage,
         "publish needs --to SITE_DIR, the folder that --url-base serves"},
        {{"publish", "rel", "--to", "site", "--url-base", "u", "--sign", "c.pem", "--key", "k.pem"},
         Action::WrongUsage,
         "publish needs --sign, --key and --trust: its earlier releases are trusted only as "
         "signed by the publisher to the clients' root"},
        {{"publish", "rel", "--to", "site", "--url-base", "u", "--sign", "c.pem", "--key", "k.pem",
          "--trust", "r.pem", "-o", "Info.xml"},
         Action::WrongUsage,
         "publish takes no --check, -o, --objects or --previous: it writes into --to SITE_DIR and "
         "finds the earlier releases in SITE_DIR/releases"},
        {{"publish", "rel", "--to", "site", "--sign", "c.pem", "--key", "k.pem", "--trust", "r.pem",
          "--patches-from", "x"},
         Action::WrongUsage,
         "--patches-from needs a number of releases, 0 to 999"},
        {{"rel", "--url-base", "u", "--to", "site"},
         Action::WrongUsage,
         "--to, --sign-code, --patches-from and --check-url go with publish"},
        // Only as the first word: a release folder may be called publish.
        {{"rel", "publish", "--url-base", "u"}, Action::WrongUsage, "one release folder expected"},
    };
    // The checks in this loop are EXPECTs, so one wrong row does not hide the rows after it.
    for (const Case& c : cases) {
        const CommandLine line = ReadCommandLine(c.args);
        // Name returns C strings, so this has to be the STREQ form: EXPECT_EQ would compare the
        // two pointers. The printed arguments are what tells the failing row from the others.
        EXPECT_STREQ(Name(line.action), Name(c.action)) << testing::PrintToString(c.args);
        EXPECT_EQ(line.problem, c.problem) << testing::PrintToString(c.args);
    }
}

// --objects and --previous are given in both loops because --patch-level without --previous is
// wrong usage by itself, and that message would hide the verdict on the level.
TEST(Options, PatchLevelIsOneToNineteen) {
    // Both ends of the range are included. "07" is read as decimal 7, so a leading zero is
    // accepted here, although --rollout refuses one.
    for (const char* level : {"1", "19", "07"}) {
        const CommandLine line = ReadCommandLine({"rel", "--url-base", "u", "--objects", "o",
                                                  "--previous", "1.xml", "--patch-level", level});
        EXPECT_STREQ(Name(line.action), "Generate") << level << ": " << line.problem;
        // patchLevel is an optional, and an empty one equals no number, so this also fails if the
        // level was accepted but never stored.
        EXPECT_EQ(line.options.patchLevel, std::stoi(level));
    }
    // 0 and 20 lie just outside the range. "3x" starts with a good number, so a parser that stops
    // at the first non-digit would wrongly take it as 3. The last value does not fit a 32-bit int
    // and must end in the same message, not in an exception or a wrapped number.
    for (const char* level : {"0", "20", "-3", "3x", "", "999999999999"}) {
        const CommandLine line = ReadCommandLine({"rel", "--url-base", "u", "--objects", "o",
                                                  "--previous", "1.xml", "--patch-level", level});
        EXPECT_EQ(line.problem, "--patch-level needs a level from 1 to 19") << level;
    }
}

// A Rollout the updater would read as malformed, or a channel no install can name, is never
// written: both are wrong usage, told before any file is read.
TEST(Options, RolloutAndChannelAreHeldToTheUpdatersRules) {
    // Both base lines are complete and accepted as they stand, so any problem reported below comes
    // from the option appended to them.
    const std::vector<std::string> generate = {"rel", "--url-base", "u"};
    // publish has needs of its own: leaving out --to, or one of --sign, --key and --trust, would
    // bring up its message instead of the one under test.
    const std::vector<std::string> publish = {"publish",    "rel",   "--to",    "site",
                                              "--url-base", "u",     "--sign",  "c.pem",
                                              "--key",      "k.pem", "--trust", "r.pem"};
    for (const auto& base : {generate, publish}) {
        for (const char* share : {"0", "25", "100"}) {
            // A fresh copy for each value; otherwise the options of earlier rounds would pile up
            // on the same command line.
            std::vector<std::string> args = base;
            args.insert(args.end(), {"--rollout", share, "--channel", "beta-2"});
            const CommandLine line = ReadCommandLine(args);
            EXPECT_EQ(line.problem, "") << share;
            // The share is kept as the text that was given, not as a number, so the comparison is
            // between strings.
            EXPECT_EQ(line.options.rollout, std::optional<std::string>(share));
            EXPECT_EQ(line.options.channel, std::optional<std::string>("beta-2"));
        }
        // "010" is refused for its form alone, since its value of 10 is within range; "101" is
        // refused for its value alone. Whatever the reason, the message is the same.
        for (const char* share : {"10%", "5.5", " 10", "010", "101", "", "-1", "+5"}) {
            std::vector<std::string> args = base;
            args.insert(args.end(), {"--rollout", share});
            EXPECT_EQ(ReadCommandLine(args).problem,
                      "--rollout needs a share of the installs from 0 to 100, in plain decimal "
                      "(no %, sign, blank, fraction or leading zero)")
                << share;
        }
        // "objects" and "releases" satisfy the rule on characters and length and are refused as
        // reserved words. "Beta", "a/b", ".." and "beta_1" each contain a character outside the
        // permitted set.
        for (const char* name : {"Beta", "objects", "releases", "", "a/b", "..", "beta_1"}) {
            std::vector<std::string> args = base;
            args.insert(args.end(), {"--channel", name});
            const std::string problem = ReadCommandLine(args).problem;
            // rfind with position 0 can match only at the very start, so a result of 0 means
            // "begins with". For Beta the message must open with --channel "Beta": and a blank.
            EXPECT_EQ(problem.rfind(std::string("--channel \"") + name + "\": ", 0), 0u) << problem;
            // Only the opening and this rule are pinned down; whatever the message says between
            // them is free to change.
            EXPECT_NE(problem.find("a channel is 1 to 32 of a-z, 0-9 and '-', beginning with a "
                                   "letter, and neither objects nor releases"),
                      std::string::npos)
                << problem;
        }
    }
    // Here the option is the last word and has no value to read. Only the start of the message is
    // held fixed, while --channel below is compared in full.
    EXPECT_EQ(ReadCommandLine({"rel", "--url-base", "u", "--rollout"}).problem.find("--rollout "),
              0u);
    EXPECT_EQ(ReadCommandLine({"rel", "--url-base", "u", "--channel"}).problem,
              "--channel needs a name");
    // --check reads them from the manifest.
    EXPECT_EQ(ReadCommandLine({"--check", "Info.xml", "rel", "--rollout", "5"}).problem,
              kCheckForms);
    EXPECT_EQ(ReadCommandLine({"--check", "Info.xml", "rel", "--channel", "beta"}).problem,
              kCheckForms);
}

// Every value is different, so two fields filled the wrong way round would show up. The folder
// stands between the two --previous options, which proves that a positional word may come anywhere
// among the options.
TEST(Options, ValuesArriveWhereTheyBelong) {
    const CommandLine line = ReadCommandLine(
        {"--objects", "obj",    "--url-base", "http://h", "--log", "notes.txt",  "-o",
         "Info.xml",  "--sign", "c.pem",      "--key",    "k.pem", "--chain",    "ch.pem",
         "--serial",  "7",      "--previous", "2.xml",    "-",     "--previous", "1.xml"});
    // An ASSERT, because the fields of a refused command line would only add misleading failures
    // below.
    ASSERT_STREQ(Name(line.action), "Generate") << line.problem;
    const Options& o = line.options;
    EXPECT_EQ(o.positional, std::vector<std::string>{"-"}) << "a folder named \"-\" is no option";
    EXPECT_FALSE(o.check);
    EXPECT_FALSE(o.quiet);
    EXPECT_EQ(o.urlBase, "http://h");
    EXPECT_EQ(o.logFile, "notes.txt");
    EXPECT_EQ(o.output, "Info.xml");
    EXPECT_EQ(o.objects, "obj");
    EXPECT_EQ(o.sign, "c.pem");
    EXPECT_EQ(o.key, "k.pem");
    EXPECT_EQ(o.chain, "ch.pem");
    EXPECT_EQ(o.serial, "7");
    // An option that was not given stays nullopt, which keeps "not given" distinct from any value.
    EXPECT_EQ(o.trust, std::nullopt);
    EXPECT_EQ(o.previous, (std::vector<std::string>{"2.xml", "1.xml"})) << "in the order given";
    // Still unset although --previous is present: the parser fills in no default level, so code
    // that uses the options has to handle its absence.
    EXPECT_EQ(o.patchLevel, std::nullopt);
}

// --help explains every option the command line takes, each in a line of its own that fits a
// terminal, and shows commands to copy.
TEST(Options, HelpExplainsEveryOptionInALineWithExamples) {
    const std::string help = HelpText();
    std::vector<std::string> lines;
    // Splits at each newline: "ab\ncd\n" gives "ab" from 0 to 2 and "cd" from 3 to 5, then the
    // search from 6 finds nothing and the loop ends. Text after the last newline would not be
    // collected.
    for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(help.substr(start, end - start));
    for (const std::string& line : lines)
        EXPECT_LE(line.size(), 80u) << line;
    for (const OptionHelp& option : OptionHelps()) {
        SCOPED_TRACE(option.name);
        std::string shown = std::string("  ") + option.name;
        // value is a C string whose first character is tested, so it must never be a null pointer;
        // an option without a value has an empty one.
        if (*option.value)
            shown += std::string(" ") + option.value;
        // Counts the lines that begin with the option, its value and a blank. The blank keeps
        // "--check" from matching the line of "--check-url". The length test asks for at least
        // eight characters beyond that blank: for "  -o FILE", nine characters long, a line needs
        // eighteen or more.
        int found = 0;
        for (const std::string& line : lines)
            found += line.compare(0, shown.size() + 1, shown + " ") == 0 &&
                     line.size() > shown.size() + 8;
        EXPECT_EQ(found, 1) << help;
        // And the command line takes it.
        std::vector<std::string> args = {option.name};
        // A dummy value keeps the option from being the last word without one. The line may still
        // be wrong usage for other reasons; only "unknown option" counts as a failure.
        if (*option.value)
            args.push_back("x");
        EXPECT_EQ(ReadCommandLine(args).problem.find("unknown option"), std::string::npos);
    }
    // Every option the command line takes is explained.
    for (const char* name :
         {"--check",       "--quiet",   "--url-base", "--log",    "--objects",   "-o",
          "--sign",        "--key",     "--chain",    "--serial", "--trust",     "--previous",
          "--patch-level", "--help",    "publish",    "--to",     "--sign-code", "--patches-from",
          "--check-url",   "--rollout", "--channel"}) {
        // The loop above cannot notice an option that OptionHelps leaves out, so this list is
        // written by hand, and a new option has to be added to it as well.
        bool listed = false;
        for (const OptionHelp& option : OptionHelps())
            listed = listed || std::string(option.name) == name;
        EXPECT_TRUE(listed) << name;
    }
    // The newlines on both sides require the heading to be a line of its own. Its position is the
    // starting point of the searches below, so a similar line in the option list cannot satisfy
    // them.
    const std::size_t examples = help.find("\nexamples:\n");
    ASSERT_NE(examples, std::string::npos);
    EXPECT_NE(help.find("  make-manifest --check Info.xml release --trust root.crt\n", examples),
              std::string::npos);
    // This example and the next are matched only up to the address or the folder, so those may
    // change freely; the --check example above must match to the end of its line.
    EXPECT_NE(help.find("  make-manifest release --url-base https://", examples),
              std::string::npos);
    EXPECT_NE(help.find("  make-manifest publish release --to ", examples), std::string::npos);
}

} // namespace
