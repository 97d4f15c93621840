#pragma once

#include <QString>
#include <QTranslator>

#include <memory>

namespace Tarvoline::Zelk {

// A catalogue of a language written without spaces between its words (Japanese), handed out so
// that its texts wrap only between phrases. Qt's line breaking lets such text break between any
// two characters, in the middle of a word, and leaves a lone syllable with the final stop on the
// last line. The catalogue marks every point where a line may break with a zero-width space
// (U+200B); every translation this translator returns is glued everywhere else (see
// keepPhrasesTogether). It owns the catalogue; the shell puts it only in front of a catalogue whose
// language wrapsBetweenPhrases.
class PhraseWrappingTranslator : public QTranslator {
public:
    explicit PhraseWrappingTranslator(std::unique_ptr<QTranslator> catalogue, QObject* parent = nullptr);

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;

    // Whether the language of a catalogue ("ja_JP", "ja") breaks its lines only between phrases.
    static bool wrapsBetweenPhrases(const QString& language);

    // The text with its line breaks allowed only at its marks (U+200B) and at its line feeds: a
    // word joiner (U+2060) between two neighbours of which one is Japanese, a no-break space for
    // a space beside a Japanese character and for one between two words of other scripts in a
    // text that holds Japanese (the blanks of a Latin name, which a line keeps whole wherever it
    // can). A mark beside a space leaves that space a break. Nothing comes between two
    // characters of other scripts and the blanks inside tags stay, so markup whose tags hold no
    // Japanese character stays intact, and so do the "%1" of arguments.
    static QString keepPhrasesTogether(const QString& text);

private:
    std::unique_ptr<QTranslator> catalogue_;
};

}  // namespace Tarvoline::Zelk
