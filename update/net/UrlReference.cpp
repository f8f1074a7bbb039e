/*
 * Splits URLs into scheme, authority, path and query and joins them again, to find where a
 * reference leads from a base URL. Resolving splits both texts, picks or merges their parts, folds
 * the dot segments of a path the reference supplies, and joins the result. Masking user
 * information for a log works on the raw text instead and shares only the scheme character test.
 * Neither operation rejects its input: odd text still gives a result.
 */
#include "update/net/UrlReference.h"

namespace {

struct UrlParts {
    std::wstring scheme; // empty when the reference has none
    // The two flags tell an empty part from an absent one: "/p?" has an empty query and keeps its
    // "?" when joined again, "/p" has none.
    bool hasAuthority = false;
    std::wstring authority;
    std::wstring path;
    bool hasQuery = false;
    std::wstring query;
};

bool IsSchemeCharacter(wchar_t c, bool first) {
    const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
    return letter || (!first && ((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.'));
}

UrlParts Split(std::wstring text) {
    UrlParts parts;
    // The fragment goes first, so that a ":", "/" or "?" inside it is not taken for a delimiter
    // below.
    text = text.substr(0, text.find(L'#'));
    const size_t colon = text.find(L':');
    if (colon != std::wstring::npos && colon > 0) {
        bool scheme = true;
        // In "a/b:c" the slash fails this test, so the colon stays part of the path.
        for (size_t i = 0; i < colon && scheme; ++i)
            scheme = IsSchemeCharacter(text[i], i == 0);
        if (scheme) {
            parts.scheme = text.substr(0, colon);
            text.erase(0, colon + 1);
        }
    }
    if (text.compare(0, 2, L"//") == 0) {
        const size_t end = text.find_first_of(L"/?", 2);
        parts.hasAuthority = true;
        parts.authority = text.substr(2, end == std::wstring::npos ? std::wstring::npos : end - 2);
        text.erase(0, end == std::wstring::npos ? text.size() : end);
    }
    const size_t question = text.find(L'?');
    parts.path = text.substr(0, question);
    if (question != std::wstring::npos) {
        parts.hasQuery = true;
        parts.query = text.substr(question + 1);
    }
    return parts;
}

// RFC 3986, 5.2.4.
std::wstring RemoveDotSegments(std::wstring input) {
    std::wstring output;
    while (!input.empty()) {
        if (input.compare(0, 3, L"../") == 0) {
            input.erase(0, 3);
        } else if (input.compare(0, 2, L"./") == 0) {
            input.erase(0, 2);
        } else if (input.compare(0, 3, L"/./") == 0) {
            input.erase(0, 2);
        } else if (input == L"/.") {
            input = L"/";
        } else if (input.compare(0, 4, L"/../") == 0 || input == L"/..") {
            input = input.size() == 3 ? L"/" : input.substr(3);
            // Drops the last segment already written: for "/a/b/../c" the output "/a/b" shrinks to
            // "/a" and the input becomes "/c", giving "/a/c". With nothing written yet, the output
            // stays empty, so ".." cannot climb above the root.
            const size_t last = output.rfind(L'/');
            output.erase(last == std::wstring::npos ? 0 : last);
        } else if (input == L"." || input == L"..") {
            input.clear();
        } else {
            // The search starts at 1 so that a leading slash moves along with its segment.
            const size_t next = input.find(L'/', 1);
            output += input.substr(0, next);
            input.erase(0, next == std::wstring::npos ? input.size() : next);
        }
    }
    return output;
}

} // namespace

std::wstring ResolveUrlReference(const std::wstring& base, const std::wstring& reference) {
    const UrlParts from = Split(base);
    const UrlParts ref = Split(reference);
    UrlParts target;
    if (!ref.scheme.empty()) {
        target = ref;
        target.path = RemoveDotSegments(ref.path);
    } else {
        target.scheme = from.scheme;
        if (ref.hasAuthority) {
            target.hasAuthority = true;
            target.authority = ref.authority;
            target.path = RemoveDotSegments(ref.path);
            target.hasQuery = ref.hasQuery;
            target.query = ref.query;
        } else {
            target.hasAuthority = from.hasAuthority;
            target.authority = from.authority;
            // "?q" keeps the base path and replaces the query; an empty reference keeps both.
            if (ref.path.empty()) {
                target.path = from.path;
                target.hasQuery = ref.hasQuery || from.hasQuery;
                target.query = ref.hasQuery ? ref.query : from.query;
            } else {
                if (ref.path[0] == L'/') {
                    target.path = RemoveDotSegments(ref.path);
                } else if (from.hasAuthority && from.path.empty()) {
                    target.path = RemoveDotSegments(L"/" + ref.path);
                } else {
                    // The reference replaces what follows the last slash of the base path: "/a/b"
                    // with "../c" merges to "/a/../c" and folds to "/c". The query was split off
                    // before, so a slash in it does not count.
                    const size_t slash = from.path.rfind(L'/');
                    const std::wstring merged =
                        (slash == std::wstring::npos ? L"" : from.path.substr(0, slash + 1)) +
                        ref.path;
                    target.path = RemoveDotSegments(merged);
                }
                target.hasQuery = ref.hasQuery;
                target.query = ref.query;
            }
        }
    }
    std::wstring url;
    if (!target.scheme.empty())
        url += target.scheme + L":";
    if (target.hasAuthority)
        url += L"//" + target.authority;
    url += target.path;
    if (target.hasQuery)
        url += L"?" + target.query;
    return url;
}

std::wstring WithoutUserInfo(const std::wstring& value) {
    // WinINet (Wine 8's InternetCrackUrlW) ends the user information at the first "@" and takes
    // "\\", ";" and blanks into it, while a password may hold "/", "?", "#" or an "@" of its own
    // that the writer meant as part of it: whatever lies before the last "@" may be a secret.
    const size_t at = value.rfind(L'@');
    if (at == std::wstring::npos)
        return value;
    // The scheme and the slashes after it stay, so the record still says what was written.
    size_t start = 0;
    const size_t colon = value.find(L':');
    bool scheme = colon != std::wstring::npos && colon > 0 && colon < at;
    for (size_t i = 0; scheme && i < colon; ++i)
        scheme = IsSchemeCharacter(value[i], i == 0);
    // The slash tells a scheme from a user name: "u:p@host" also passes the character test, but
    // has no slash after the colon, so it is masked from its start. The "@" behind the colon keeps
    // these reads inside the text and stops the loop at the latest there.
    if (scheme && (value[colon + 1] == L'/' || value[colon + 1] == L'\\')) {
        start = colon + 1;
        while (value[start] == L'/' || value[start] == L'\\')
            ++start;
    }
    return value.substr(0, start) + L"***" + value.substr(at);
}
