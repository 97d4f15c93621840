#include "gui/PhraseWrappingTranslator.h"

#include <QLocale>

#include <algorithm>
#include <vector>

namespace Tarvoline::Zelk {

namespace {

constexpr char32_t kBreakMark = 0x200B;
constexpr char32_t kWordJoiner = 0x2060;
constexpr char32_t kNoBreakSpace = 0x00A0;

// The blocks of Japanese writing, between whose characters Qt breaks lines anywhere: CJK
// symbols and punctuation (the ideographic space aside, which is a space), kana, ideographs and
// the full-width forms.
bool isJapanese(char32_t c)
{
    struct Block {
        char32_t first, last;
    };
    static constexpr Block kBlocks[] = {
        {0x2E80, 0x2FDF}, {0x3001, 0x303F}, {0x3040, 0x30FF}, {0x31F0, 0x31FF}, {0x3200, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFFEF}, {0x20000, 0x3FFFF},
    };
    for (const Block& block : kBlocks)
        if (c >= block.first && c <= block.last)
            return true;
    return false;
}

bool isSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x3000; }

bool isLatinLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

PhraseWrappingTranslator::PhraseWrappingTranslator(std::unique_ptr<QTranslator> catalogue, QObject* parent)
    : QTranslator(parent), catalogue_(std::move(catalogue))
{
}

QString PhraseWrappingTranslator::translate(const char* context, const char* sourceText, const char* disambiguation,
                                            int n) const
{
    // An empty text means "not translated here": the next translator or the source text follows.
    const QString text = catalogue_->translate(context, sourceText, disambiguation, n);
    return text.isEmpty() ? text : keepPhrasesTogether(text);
}

bool PhraseWrappingTranslator::isEmpty() const { return catalogue_->isEmpty(); }

bool PhraseWrappingTranslator::wrapsBetweenPhrases(const QString& language)
{
    return QLocale(language).language() == QLocale::Japanese;
}

QString PhraseWrappingTranslator::keepPhrasesTogether(const QString& text)
{
    const QList<uint> in = text.toUcs4();
    std::vector<char32_t> out;
    out.reserve(in.size() * 2);
    const auto at = [&](qsizetype index) { return index >= 0 && index < in.size() ? in[index] : char32_t(0); };
    const bool holdsJapanese = std::any_of(in.begin(), in.end(), [](uint c) { return isJapanese(c); });
    bool inTag = false;
    for (qsizetype index = 0; index < in.size(); ++index) {
        const char32_t previous = at(index - 1), current = in[index], next = at(index + 1);
        // A tag's blanks separate its attributes: they stay as they are.
        if (current == '<' && (isLatinLetter(next) || next == '/' || next == '!'))
            inTag = true;
        if (inTag) {
            inTag = current != '>';
            out.push_back(current);
            continue;
        }
        if (current == ' ') {
            // Between two words of another script inside a Japanese text the blank is one of a
            // name's ("Tarvoline Dudever Aduriz"), which a line keeps whole as long as it can:
            // only where the name is wider than the line does Qt break it.
            const bool besideJapanese = isJapanese(previous) || isJapanese(next);
            const bool insideName = holdsJapanese && !isSpace(previous) && !isSpace(next) && previous != 0 && next != 0;
            const bool besideMark = previous == kBreakMark || next == kBreakMark;
            out.push_back((besideJapanese || insideName) && !besideMark ? kNoBreakSpace : current);
            continue;
        }
        const bool joinable = index > 0 && !isSpace(previous) && !isSpace(current) && previous != kBreakMark &&
                              current != kBreakMark && previous != kWordJoiner && current != kWordJoiner &&
                              previous != kNoBreakSpace && current != kNoBreakSpace;
        if (joinable && (isJapanese(previous) || isJapanese(current)))
            out.push_back(kWordJoiner);
        out.push_back(current);
    }
    return QString::fromUcs4(out.data(), qsizetype(out.size()));
}

}  // namespace Tarvoline::Zelk
