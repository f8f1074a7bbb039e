/*
 * Reads an image's signature table and sorts out, before any cryptography, the files with no
 * signature to verify, giving each a failed verdict that says what was found.
 */
#include "tools/make-manifest/Trust.h"

#include "tools/make-manifest/ImageSignature.h"

#include <fstream>
#include <system_error>

namespace release_tool {

CodeVerdict FailedVerdict(CodeVerdict::Form form, std::string problem) {
    CodeVerdict verdict;
    verdict.form = form;
    verdict.problem = std::move(problem);
    return verdict;
}

bool ReadSignedImage(const std::filesystem::path& path, ImageSignature& image,
                     CodeVerdict& failure) {
    std::ifstream file(path, std::ios::binary);
    std::error_code error;
    // The error_code overload reports a failure instead of throwing, so a missing file becomes a
    // verdict like the rest.
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (!file || error) {
        failure = FailedVerdict(CodeVerdict::Form::NotImage, "cannot be read");
        return false;
    }
    image = ReadImageSignature(file, size);
    switch (image.form) {
    case ImageSignature::Form::NotImage:
        failure = FailedVerdict(CodeVerdict::Form::NotImage, image.problem);
        return false;
    case ImageSignature::Form::NotSigned:
        failure = FailedVerdict(CodeVerdict::Form::NotSigned, image.problem);
        return false;
    case ImageSignature::Form::Malformed:
        failure = FailedVerdict(CodeVerdict::Form::BadForm, image.problem);
        return false;
    // `image` stays filled for the caller to verify, and `failure` is left as it was.
    case ImageSignature::Form::Signed:
        break;
    }
    return true;
}

} // namespace release_tool
