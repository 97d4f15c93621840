// The scrubber that takes tokens and codes out of the files of a diagnostic report, fed with
// a file's text; the first byte says where the text is cut into the pieces a streamed read
// hands over.
//
// Beyond "no crash": the pieces give the same text as the whole at once (a secret cut in two
// is still found), and scrubbed text stays as it is when scrubbed again (nothing that still
// looks like a secret is left).

#include "FuzzSupport.h"

#include "foundation/SecretScrubber.h"

namespace {

using namespace Tarvoline::Zelk;

std::string scrubInPieces(const std::string& text, size_t pieceSize)
{
    SecretScrubber scrubber;
    std::string out;
    for (size_t start = 0; start < text.size(); start += pieceSize)
        scrubber.feed(text.data() + start, std::min(pieceSize, text.size() - start), out);
    scrubber.finish(out);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t pieceSize = static_cast<size_t>(data[0]) + 1;
    const std::string text = Tarvoline::Zelk::Fuzz::inputText(data + 1, size - 1);

    const std::string whole = scrubSecrets(text);
    FUZZ_CHECK(scrubInPieces(text, pieceSize) == whole);
    FUZZ_CHECK(scrubInPieces(text, 1) == whole);
    FUZZ_CHECK(scrubSecrets(whole) == whole);
    return 0;
}
