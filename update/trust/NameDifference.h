#pragma once
// Two DER-encoded X.509 names read for a person: a name as text, and how another publisher's
// name differs from ours. The verdict stays the byte-for-byte comparison; this only says why
// two names that read alike are not the same. Portable: no Windows header, so the updater's
// records and the native release tool's messages say it in the same words.
//
// The reading is bounded: at most kMaxNameBytes of input and kMaxNameAttributes attributes,
// three fixed levels (the name, its sets, their attributes) and no deeper; a value of another
// form is shown as its bytes. Input that is not such a name, cut short or with a length that
// runs past its end, reads as "cannot be read", never past its end.

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t kMaxNameBytes = 64 * 1024;
constexpr std::size_t kMaxNameAttributes = 256;

// "/O=Updater Test Publisher/CN=Updater Test Publisher", in UTF-8: every attribute in its
// order, a known type by its short label and any other by its dotted number. What does not
// print is escaped ("\x00", "\u202E"), and so are "\" and "/". At most about 512 characters,
// then "...". "(a name that cannot be read)" for anything else.
std::string NameText(std::string_view der);

// How `theirs` differs from `ours`, in UTF-8, or empty when the bytes are the same: the first
// attribute that differs ('O is "Other" where ours is "Updater Test"', "OU=Releases where ours
// has CN=..."), or where their texts are the same, the string types ("O: same text,
// PrintableString where ours is UTF8String"); an attribute more or fewer; the same attributes
// grouped in other sets or encoded in other bytes. `oursCalled` names our side ("ours", "the
// publisher's").
std::string DescribeNameDifference(std::string_view ours, std::string_view theirs,
                                   std::string_view oursCalled = "ours");
