/*
 * Reads the manifest twice: ReadManifest walks it first and only its status is used, as a guard on
 * nesting and memory; then TinyXML builds the document from which the report is filled.
 * ReportManifest settles on one status, and only a closed root goes on to Read, which collects
 * texts, items and removals. One ManifestReport is passed by reference through the helpers, each
 * of which adds a kept entry or a drop with line and reason. Drops come in grouped by the check
 * that found them, so sorting them by line has to be the last step.
 */
#include "update/manifest/ManifestReport.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>

namespace {

// For an element, TinyXML's Value is its name and Row its line, so callers pass the element itself
// and not its text child: a refused Log is listed as "Log".
void Drop(ManifestReport& report, const TiXmlNode* node, std::string reason) {
    report.dropped.push_back({node->Row(), node->Value(), std::move(reason)});
}

void ReadItem(ManifestReport& report, const TiXmlElement* element, bool isUpdater) {
    ManifestAttributes attributes;
    attributes.path = element->Attribute("Path");
    attributes.checksum = element->Attribute("Checksum");
    attributes.url = element->Attribute("Url");
    attributes.size = element->Attribute("Size");
    attributes.sha256 = element->Attribute("Sha256");
    ManifestItem item;
    std::string reason;
    // A refused item ends here, before its Patch children are looked at: a File without a Path
    // that holds two patches gives one drop, not three.
    if (!MakeManifestItem(attributes, isUpdater, item, reason)) {
        Drop(report, element, std::move(reason));
        return;
    }
    for (const TiXmlElement* child = element->FirstChildElement("Patch"); child;
         child = child->NextSiblingElement("Patch")) {
        // Declared inside the loop, as is the patch below, so that an attribute missing from one
        // Patch does not keep the value of the Patch before it.
        ManifestPatchAttributes patchAttributes;
        patchAttributes.from = child->Attribute("From");
        patchAttributes.url = child->Attribute("Url");
        patchAttributes.size = child->Attribute("Size");
        patchAttributes.sha256 = child->Attribute("Sha256");
        ManifestPatch patch;
        if (MakeManifestPatch(patchAttributes, patch, reason))
            item.patches.push_back(std::move(patch));
        else
            Drop(report, child, std::move(reason));
    }
    report.manifest.items.push_back(std::move(item));
}

void ReadRemoval(ManifestReport& report, const TiXmlElement* element) {
    ManifestRemovalAttributes attributes;
    attributes.path = element->Attribute("Path");
    attributes.checksum = element->Attribute("Checksum");
    ManifestRemoval removal;
    std::string reason;
    if (MakeManifestRemoval(attributes, removal, reason))
        report.manifest.removals.push_back(std::move(removal));
    else
        Drop(report, element, std::move(reason));
}

// Letter case counts: "file" is not "File", and is reported as an element the updater does not
// read.
bool Named(const TiXmlNode* node, const char* name) {
    return std::strcmp(node->Value(), name) == 0;
}

// Everything the updater does not read. The root's elements are walked without recursion.
void NoteIgnoredElements(ManifestReport& report, const TiXmlDocument& document,
                         const TiXmlElement* root) {
    for (const TiXmlElement* other = document.FirstChildElement(); other;
         other = other->NextSiblingElement())
        if (other != root)
            Drop(report, other, "only the first element of the document is read");

    // These mark repeated elements. The walk meets the root's children in document order, so the
    // first Updater and Log seen here are the ones that Read took with FirstChildElement.
    bool seenUpdater = false, seenLog = false;
    const TiXmlNode* node = root->FirstChild();
    int depth = 1; // 1: a child of the root, 2: a grandchild, and so on
    while (node) {
        if (const TiXmlElement* element = node->ToElement()) {
            if (depth == 1) {
                if (Named(element, "Updater")) {
                    if (seenUpdater)
                        Drop(report, element, "only the first Updater element is read");
                    seenUpdater = true;
                } else if (Named(element, "Log")) {
                    if (seenLog)
                        Drop(report, element, "only the first Log element is read");
                    seenLog = true;
                } else if (Named(element, "Patch")) {
                    Drop(report, element, "a Patch counts only inside a File or Updater element");
                } else if (!Named(element, "File") && !Named(element, "Remove")) {
                    Drop(report, element, "not an element the updater reads");
                }
            } else if (Named(element, "File") || Named(element, "Updater") ||
                       Named(element, "Log") || Named(element, "Remove")) {
                // Reached at depth 2 and below, since the walk also enters elements it has already
                // reported. In <Info><X><File/></X></Info>, X is dropped at depth 1 and File again
                // on its own at depth 2.
                Drop(report, element, "not a direct child of the root element");
            } else if (Named(element, "Patch") &&
                       !(depth == 2 && (Named(element->Parent(), "File") ||
                                        Named(element->Parent(), "Updater")))) {
                // A Patch of an Updater that is not read goes with it, unremarked.
                Drop(report, element, "a Patch counts only inside a File or Updater element");
            }
        }
        // Comments and text have no children, so only elements lead downwards; `depth` must change
        // with every step down or up, because the tests above rely on it.
        if (node->FirstChild()) {
            node = node->FirstChild();
            ++depth;
            continue;
        }
        // Climbs until a node has a next sibling. The test for the root comes first, so that a
        // comment or element after the root never enters the walk. From a Patch that ends the last
        // File, the climb goes to File (depth 1), then to the root (depth 0), and the walk ends.
        while (node != root && !node->NextSibling()) {
            node = node->Parent();
            --depth;
        }
        node = node == root ? nullptr : node->NextSibling();
    }
}

// Expects a root whose parse succeeded; the caller has ruled out the unclosed one.
void Read(ManifestReport& report, const TiXmlDocument& document, const TiXmlElement* root) {
    Manifest& manifest = report.manifest;
    manifest.status = ManifestStatus::Read;
    // Attribute gives null for an absent attribute, which leaves the optional unset, while
    // Serial="" sets it to an empty string. Rollout and Channel behave the same.
    if (const char* serial = root->Attribute("Serial"))
        manifest.serial = serial;
    if (const char* rollout = root->Attribute("Rollout"))
        manifest.rollout = rollout;
    if (const char* channel = root->Attribute("Channel"))
        report.channel = channel;
    if (const TiXmlElement* log = root->FirstChildElement("Log")) {
        // Only the first child decides: in <Log><!-- x -->text</Log> it is a comment, so the Log
        // counts as having no text although text follows.
        const TiXmlNode* first = log->FirstChild();
        if (first && first->ToText()) {
            manifest.hasLog = true;
            manifest.logText = first->Value();
        } else {
            Drop(report, log, "no text: UpdateLog.log is left as it is");
        }
    }
    // Taken before the File loop, which puts the Updater item first wherever it stands in the
    // document. Later Updater elements are left to NoteIgnoredElements.
    if (const TiXmlElement* updater = root->FirstChildElement("Updater"))
        ReadItem(report, updater, true);
    for (const TiXmlElement* file = root->FirstChildElement("File"); file;
         file = file->NextSiblingElement("File"))
        ReadItem(report, file, false);
    for (const TiXmlElement* removal = root->FirstChildElement("Remove"); removal;
         removal = removal->NextSiblingElement("Remove"))
        ReadRemoval(report, removal);
    NoteIgnoredElements(report, document, root);
}

} // namespace

ManifestReport ReportManifest(const std::string& xmlUtf8) {
    ManifestReport report;
    // The updater's own read walks the whole text as the parser does, and stops before the
    // parser's recursion would go too deep.
    const ManifestStatus walked = ReadManifest(xmlUtf8).status;
    // Only these two statuses are taken over from the first walk; the others are worked out again
    // below from TinyXML's document. The return must come before Parse, whose recursion the depth
    // limit is there to bound.
    if (walked == ManifestStatus::TooDeep || walked == ManifestStatus::OutOfMemory) {
        report.manifest.status = walked;
        report.dropped.push_back({0, "XML",
                                  walked == ManifestStatus::TooDeep
                                      ? "nested more than " + std::to_string(kMaxManifestDepth) +
                                            " levels deep: not read"
                                      : "out of memory: not read"});
        return report;
    }

    const std::string text = TerminatedManifestText(xmlUtf8);
    // Owns every node the code below points at. The report holds copies of the strings, so it
    // stays valid when the document is destroyed on return.
    TiXmlDocument document;
    // Parsed as UTF-8 whatever the declaration says.
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // An error alone does not set the status: it is noted here, and what was linked before it is
    // still examined below.
    if (document.Error()) {
        std::string description = document.ErrorDesc();
        // Takes off the closing full stop so that " at column" can follow in the same sentence;
        // back() needs the test for an empty string.
        if (!description.empty() && description.back() == '.')
            description.pop_back();
        report.dropped.push_back({document.ErrorRow(), "XML",
                                  description + " at column " +
                                      std::to_string(document.ErrorCol()) +
                                      "; nothing after it is read"});
    }

    const TiXmlElement* root = document.FirstChildElement();
    if (!root) {
        report.manifest.status = ManifestStatus::NoRoot;
        report.dropped.push_back({0, "XML", "no root element"});
    } else if (document.Error() && !root->NextSibling()) {
        // The parser links a node to the document even when its parse failed, and stops there:
        // a root that nothing follows in a document with an error is a root whose parse failed.
        // An error after a closed root comes with the node it failed in, after the root.
        report.manifest.status = ManifestStatus::RootNotClosed;
        Drop(report, root, "the root element is not closed: the updater reads nothing of it");
    } else {
        // Also reached when the error lies behind a closed root, so a report can have the status
        // Read and an "XML" drop together.
        Read(report, document, root);
    }
    std::stable_sort(report.dropped.begin(), report.dropped.end(),
                     [](const ManifestDrop& a, const ManifestDrop& b) { return a.line < b.line; });
    return report;
}
