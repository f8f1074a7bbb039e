// The release tool's command line: what each combination asks for, or why it is wrong usage.

#include "tools/make-manifest/Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace release_tool;

namespace {

using Action = CommandLine::Action;

const char* Name(Action action) {
    switch (action) {
    case Action::Generate:
        return "Generate";
    case Action::Check:
        return "Check";
    case Action::Help:
        return "Help";
    case Action::WrongUsage:
        return "WrongUsage";
    }
    return "?";
}

TEST(Options, WhatTheCommandLineAsksFor) {
    struct Case {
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
        {{"--check", "Info.xml"},
         Action::WrongUsage,
         "--check takes a manifest, a release folder and --trust, and no other option"},
        {{"--check", "Info.xml", "rel", "--objects", "o"},
         Action::WrongUsage,
         "--check takes a manifest, a release folder and --trust, and no other option"},
        {{"--check", "Info.xml", "rel", "--url-base", "http://h"},
         Action::WrongUsage,
         "--check takes a manifest, a release folder and --trust, and no other option"},
    };
    for (const Case& c : cases) {
        const CommandLine line = ReadCommandLine(c.args);
        EXPECT_STREQ(Name(line.action), Name(c.action)) << testing::PrintToString(c.args);
        EXPECT_EQ(line.problem, c.problem) << testing::PrintToString(c.args);
    }
}

TEST(Options, ValuesArriveWhereTheyBelong) {
    const CommandLine line = ReadCommandLine(
        {"--objects", "obj", "--url-base", "http://h", "--log", "notes.txt", "-o", "Info.xml",
         "--sign", "c.pem", "--key", "k.pem", "--chain", "ch.pem", "--serial", "7", "-"});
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
    EXPECT_EQ(o.trust, std::nullopt);
}

} // namespace
