#include "update/manifest/ManifestReader.h"
#include "update/manifest/OwnFiles.h"

#include "update/manifest/PathRule.h"

#include <tinyxml.h>

#include <memory>
#include <new>
#include <optional>
#include <unordered_set>

namespace {

bool IsAtoiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

constexpr TiXmlEncoding kUtf8 = TIXML_ENCODING_UTF8;

// Where an element stands, and so what it is to the updater.
enum class Place { Root, ChildOfRoot, ChildOfItem, Elsewhere };
enum class Kind { Root, Log, Updater, File, Patch, Remove, Ignored };

constexpr int kWantedCount = 5;
// The attributes each kind of element reads, in the order of its attribute structure's fields.
const char* const kItemNames[kWantedCount] = {"Path", "Checksum", "Url", "Size", "Sha256"};
const char* const kPatchNames[kWantedCount] = {"From", "Url", "Size", "Sha256", nullptr};
const char* const kRemovalNames[kWantedCount] = {"Path", "Checksum", nullptr, nullptr, nullptr};

using WantedValues = std::optional<std::string>[kWantedCount];

const char* ValueOf(const WantedValues& values, int index) {
    return values[index] ? values[index]->c_str() : nullptr;
}

// TinyXML's document parse without the document. It derives from TiXmlDocument for TinyXML's
// protected pieces: Identify, which tells what a "<" begins and parents the node to this
// document, and the readers of names and white space. Each step below follows the TinyXML
// function named beside it, branch for branch, with the parsing data (which only counts lines)
// left null; an element is never given to TinyXML, so its children are never built. Elements
// nested deeper than kMaxManifestDepth end the walk as a parse error would, before recursing.
class CManifestWalk : public TiXmlDocument {
public:
    // TiXmlDocument::Parse.
    Manifest Read(const char* p) {
        bool rootClosed = false;
        if (p && *p) {
            p = SkipWhiteSpace(p, kUtf8);
            while (p && *p) {
                std::unique_ptr<TiXmlNode> node(Identify(p, kUtf8));
                if (!node)
                    break;
                if (node->ToElement()) {
                    node.reset();
                    const bool isRoot = !rootSeen_;
                    rootSeen_ = true;
                    p = Element(p, 1, isRoot ? Place::Root : Place::Elsewhere);
                    if (isRoot)
                        rootClosed = p != nullptr;
                } else {
                    p = node->Parse(p, nullptr, kUtf8);
                }
                p = SkipWhiteSpace(p, kUtf8);
            }
        }

        Manifest manifest;
        if (tooDeep_)
            manifest.status = ManifestStatus::TooDeep;
        else if (!rootSeen_)
            manifest.status = ManifestStatus::NoRoot;
        else if (!rootClosed) {
            manifest.status = ManifestStatus::RootNotClosed;
            manifest.repeatedAttribute = std::move(repeatedAttribute_);
        } else {
            manifest.status = ManifestStatus::Read;
            manifest.hasLog = hasLog_;
            manifest.logText = std::move(logText_);
            manifest.serial = std::move(serial_);
            manifest.rollout = std::move(rollout_);
            // Moved, not copied: the list may hold hundreds of thousands of items.
            if (updater_)
                files_.insert(files_.begin(), std::move(*updater_));
            manifest.items = std::move(files_);
            manifest.removals = std::move(removals_);
        }
        return manifest;
    }

private:
    Kind KindOf(const std::string& name, Place place) {
        switch (place) {
        case Place::Root:
            return Kind::Root;
        case Place::Elsewhere:
            return Kind::Ignored;
        case Place::ChildOfItem:
            return name == "Patch" ? Kind::Patch : Kind::Ignored;
        case Place::ChildOfRoot:
            break;
        }
        // Only the first Log and the first Updater count, whatever becomes of them.
        if (name == "Log" && !seenLog_) {
            seenLog_ = true;
            return Kind::Log;
        }
        if (name == "Updater" && !seenUpdater_) {
            seenUpdater_ = true;
            return Kind::Updater;
        }
        if (name == "File")
            return Kind::File;
        return name == "Remove" ? Kind::Remove : Kind::Ignored;
    }

    static const char* const* WantedNames(Kind kind) {
        switch (kind) {
        case Kind::Updater:
        case Kind::File:
            return kItemNames;
        case Kind::Patch:
            return kPatchNames;
        case Kind::Remove:
            return kRemovalNames;
        default:
            return nullptr;
        }
    }

    // Where an element's attributes end: an item waits for its patches in `item_`, a patch
    // joins the item it is in (none when that item was dropped), a removal is whole.
    void BeginElement(Kind kind, const WantedValues& values) {
        std::string reason;
        switch (kind) {
        case Kind::Updater:
        case Kind::File: {
            ManifestAttributes attributes;
            attributes.path = ValueOf(values, 0);
            attributes.checksum = ValueOf(values, 1);
            attributes.url = ValueOf(values, 2);
            attributes.size = ValueOf(values, 3);
            attributes.sha256 = ValueOf(values, 4);
            item_.emplace();
            if (!MakeManifestItem(attributes, kind == Kind::Updater, *item_, reason))
                item_.reset();
            return;
        }
        case Kind::Patch: {
            ManifestPatchAttributes attributes;
            attributes.from = ValueOf(values, 0);
            attributes.url = ValueOf(values, 1);
            attributes.size = ValueOf(values, 2);
            attributes.sha256 = ValueOf(values, 3);
            ManifestPatch patch;
            if (item_ && MakeManifestPatch(attributes, patch, reason))
                item_->patches.push_back(std::move(patch));
            return;
        }
        case Kind::Remove: {
            ManifestRemovalAttributes attributes;
            attributes.path = ValueOf(values, 0);
            attributes.checksum = ValueOf(values, 1);
            ManifestRemoval removal;
            if (MakeManifestRemoval(attributes, removal, reason))
                removals_.push_back(std::move(removal));
            return;
        }
        default:
            return;
        }
    }

    // Where an element ends: an item is whole with its patches.
    void EndElement(Kind kind) {
        if ((kind != Kind::Updater && kind != Kind::File) || !item_)
            return;
        if (kind == Kind::Updater)
            updater_ = std::move(*item_);
        else
            files_.push_back(std::move(*item_));
        item_.reset();
    }

    // The Log's text is its first child that the parser keeps, when that child is text.
    void TakeChild(Kind kind, bool& first, const TiXmlNode& node) {
        if (kind == Kind::Log && first && node.ToText()) {
            hasLog_ = true;
            logText_ = node.Value(); // up to a zero character, as TinyXML hands out text
        }
        first = false;
    }

    // TiXmlText::Blank, which only TiXmlElement may call.
    static bool IsBlank(const TiXmlText& text) {
        for (const char c : text.ValueStr())
            if (!IsWhiteSpace(c))
                return false;
        return true;
    }

    // TiXmlElement::Parse: returns the position after the element, or null where the parser's
    // element fails.
    const char* Element(const char* p, int depth, Place place) {
        if (depth > kMaxManifestDepth) {
            tooDeep_ = true;
            return nullptr;
        }
        p = SkipWhiteSpace(p, kUtf8);
        if (!p || !*p || *p != '<')
            return nullptr;
        p = SkipWhiteSpace(p + 1, kUtf8);
        std::string name;
        p = ReadName(p, &name, kUtf8);
        if (!p || !*p)
            return nullptr;
        const Kind kind = KindOf(name, place);
        const std::string endTag = "</" + name;

        const char* const* wanted = WantedNames(kind);
        WantedValues values;
        std::unordered_set<std::string> names; // a repeated attribute fails the element
        while (p && *p) {
            p = SkipWhiteSpace(p, kUtf8);
            if (!p || !*p)
                return nullptr;
            if (*p == '/') {
                ++p;
                if (*p != '>')
                    return nullptr;
                BeginElement(kind, values);
                EndElement(kind);
                return p + 1;
            }
            if (*p == '>') {
                // Only an item's patches count in its content; the rest only has to parse.
                BeginElement(kind, values);
                p = Content(p + 1, depth, kind);
                if (!p || !*p || !StringEqual(p, endTag.c_str(), false, kUtf8))
                    return nullptr;
                p = SkipWhiteSpace(p + endTag.size(), kUtf8);
                if (!p || *p != '>')
                    return nullptr;
                EndElement(kind);
                return p + 1;
            }
            TiXmlAttribute attribute;
            p = attribute.Parse(p, nullptr, kUtf8);
            if (!p || !*p)
                return nullptr;
            if (!names.insert(attribute.NameTStr()).second) {
                repeatedAttribute_ = attribute.NameTStr();
                return nullptr;
            }
            if (wanted) {
                for (int i = 0; i < kWantedCount; ++i)
                    if (wanted[i] && attribute.NameTStr() == wanted[i])
                        values[i] = attribute.Value();
            } else if (kind == Kind::Root && attribute.NameTStr() == "Serial") {
                serial_ = attribute.Value();
            } else if (kind == Kind::Root && attribute.NameTStr() == "Rollout") {
                rollout_ = attribute.Value();
            }
        }
        return p;
    }

    // TiXmlElement::ReadValue: the content up to the end tag, which it returns, or null.
    const char* Content(const char* p, int depth, Kind kind) {
        const Place childPlace = kind == Kind::Root                            ? Place::ChildOfRoot
                                 : kind == Kind::Updater || kind == Kind::File ? Place::ChildOfItem
                                                                               : Place::Elsewhere;
        bool first = true;
        const char* withWhiteSpace = p;
        p = SkipWhiteSpace(p, kUtf8);
        while (p && *p) {
            if (*p != '<') {
                TiXmlText text("");
                p = text.Parse(IsWhiteSpaceCondensed() ? p : withWhiteSpace, nullptr, kUtf8);
                if (!IsBlank(text)) // the parser keeps no blank text
                    TakeChild(kind, first, text);
            } else if (StringEqual(p, "</", false, kUtf8)) {
                return p;
            } else {
                std::unique_ptr<TiXmlNode> node(Identify(p, kUtf8));
                if (!node)
                    return nullptr;
                if (node->ToElement()) {
                    node.reset();
                    first = false;
                    p = Element(p, depth + 1, childPlace);
                } else {
                    p = node->Parse(p, nullptr, kUtf8);
                    TakeChild(kind, first, *node);
                }
            }
            withWhiteSpace = p;
            p = SkipWhiteSpace(p, kUtf8);
        }
        return p;
    }

    bool rootSeen_ = false, seenLog_ = false, seenUpdater_ = false, tooDeep_ = false;
    std::string repeatedAttribute_;
    bool hasLog_ = false;
    std::string logText_;
    std::optional<std::string> serial_, rollout_;
    std::optional<ManifestItem> item_; // the Updater or File whose content is being read
    std::optional<ManifestItem> updater_;
    std::vector<ManifestItem> files_;
    std::vector<ManifestRemoval> removals_;
};

} // namespace

namespace {

// What an element that names an installed file needs: a Path and a Checksum, and a Path the
// path rule keeps.
bool HasPathAndChecksum(const char* path, const char* checksum, std::string& dropReason) {
    if (!path) {
        dropReason = "no Path attribute";
        return false;
    }
    if (!checksum) {
        dropReason = "no Checksum attribute";
        return false;
    }
    if (const char* violation = PathRuleViolation(path)) {
        dropReason = "Path " + Quoted(path) + " " + violation;
        return false;
    }
    return true;
}

} // namespace

bool MakeManifestItem(const ManifestAttributes& attributes, bool isUpdater, ManifestItem& item,
                      std::string& dropReason) {
    if (!HasPathAndChecksum(attributes.path, attributes.checksum, dropReason))
        return false;
    if (NamesSignatureState(attributes.path)) {
        dropReason = "Path " + Quoted(attributes.path) +
                     " names the updater's signature state or a path under it, which no manifest "
                     "may replace";
        return false;
    }
    if (NamesUpdateBucket(attributes.path)) {
        dropReason = "Path " + Quoted(attributes.path) +
                     " names the updater's update bucket or a path under it, which no manifest "
                     "may replace";
        return false;
    }
    if (attributes.sha256 && !IsSha256Text(attributes.sha256)) {
        dropReason = "Sha256 " + Quoted(attributes.sha256) + " is not 64 hexadecimal digits";
        return false;
    }
    item.path = attributes.path;
    item.sha256 = attributes.sha256 ? attributes.sha256 : "";
    item.checksum = attributes.checksum;
    item.url = attributes.url ? attributes.url : "";
    item.size = attributes.size ? ReadManifestSize(attributes.size) : 0;
    item.isUpdater = isUpdater;
    return true;
}

bool MakeManifestPatch(const ManifestPatchAttributes& attributes, ManifestPatch& patch,
                       std::string& dropReason) {
    if (!attributes.from) {
        dropReason = "no From attribute";
        return false;
    }
    if (!attributes.url) {
        dropReason = "no Url attribute";
        return false;
    }
    if (attributes.sha256 && !IsSha256Text(attributes.sha256)) {
        dropReason = "Sha256 " + Quoted(attributes.sha256) + " is not 64 hexadecimal digits";
        return false;
    }
    patch.from = attributes.from;
    patch.url = attributes.url;
    patch.size = attributes.size ? ReadManifestSize(attributes.size) : 0;
    patch.sha256 = attributes.sha256 ? attributes.sha256 : "";
    return true;
}

bool MakeManifestRemoval(const ManifestRemovalAttributes& attributes, ManifestRemoval& removal,
                         std::string& dropReason) {
    if (!HasPathAndChecksum(attributes.path, attributes.checksum, dropReason))
        return false;
    if (NamesKeptFile(attributes.path)) {
        dropReason = "Path " + Quoted(attributes.path) +
                     " names a file that the updater keeps (the updater, the main program, "
                     "its settings, the updater's own records or its log), which no manifest "
                     "may remove";
        return false;
    }
    removal.path = attributes.path;
    removal.checksum = attributes.checksum;
    return true;
}

long long ReadManifestSize(const char* text) {
    while (IsAtoiSpace(*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > limit)
            value = limit;
    }
    return negative ? -value : value;
}

bool IsSha256Text(const std::string& text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string TerminatedManifestText(const std::string& xmlUtf8) {
    // Up to the first zero byte, then zero bytes the parser may step onto.
    std::string text(xmlUtf8.c_str());
    text.append(4, '\0');
    return text;
}

Manifest ReadManifest(const std::string& xmlUtf8) {
    try {
        const std::string text = TerminatedManifestText(xmlUtf8);
        CManifestWalk walk;
        return walk.Read(text.c_str());
    } catch (const std::bad_alloc&) {
        Manifest manifest;
        manifest.status = ManifestStatus::OutOfMemory;
        return manifest;
    }
}
