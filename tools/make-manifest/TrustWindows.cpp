// The Windows build's code signature test: the updater's own (update/trust/CodeSignature.h),
// against the machine's trusted roots, as an updater on this machine would apply it. The form
// of the signature is read by our portable reading of the image first, so that both builds
// name a file that is not signed or not whole in the same words.

#include "tools/make-manifest/Trust.h"

#include "tools/make-manifest/Files.h"
#include "tools/make-manifest/ImageSignature.h"
#include "update/trust/CodeSignature.h"

#include <fstream>
#include <iomanip>
#include <sstream>
#include <system_error>

namespace release_tool {

// Never made: this build takes no --trust.
struct TrustAnchors {};

namespace {

std::string Hex(long value) {
    std::ostringstream text;
    text << "0x" << std::hex << std::setw(8) << std::setfill('0')
         << static_cast<unsigned long>(value);
    return text.str();
}

} // namespace

void TrustAnchorsDeleter::operator()(TrustAnchors* anchors) const {
    delete anchors;
}

TrustAnchorsPtr LoadTrustAnchors(const std::string& pemFile, std::string& problem) {
    problem = "--trust \"" + pemFile + "\": this Windows build judges with the machine's roots";
    return nullptr;
}

CodeVerdict VerifyCodeFile(const std::filesystem::path& path, const TrustAnchors*, std::time_t) {
    ImageSignature image;
    CodeVerdict failure;
    if (!ReadSignedImage(path, image, failure))
        return failure;

    const CodeFileSignature found = ReadCodeFileSignature(path.wstring());
    switch (found.form) {
    case CodeFileSignature::Form::NotSigned:
        return FailedVerdict(CodeVerdict::Form::BadForm,
                             "the platform finds no signature in it (" + Hex(found.result) + ")");
    case CodeFileSignature::Form::Changed:
        return FailedVerdict(CodeVerdict::Form::Changed,
                             "the platform's answer is " + Hex(found.result));
    case CodeFileSignature::Form::BadSignature:
        return FailedVerdict(CodeVerdict::Form::BadSignature,
                             "the platform's answer is " + Hex(found.result));
    case CodeFileSignature::Form::Verified:
        break;
    }
    CodeVerdict verdict;
    verdict.form = CodeVerdict::Form::Verified;
    verdict.rule = found.rule;
    verdict.signer = ToUtf8(std::filesystem::path(found.subjectText));
    verdict.signerDer.assign(found.subject.begin(), found.subject.end());
    return verdict;
}

} // namespace release_tool
