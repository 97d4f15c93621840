// Japanese texts wrap only between phrases. The catalogue, as the shell loads it, marks the points
// where a line may break; Qt's line breaking of its texts then breaks nowhere else, at every width
// and size the pages give them, and never leaves a lone syllable with the final stop on the last
// line. Other languages keep their texts as written.

#include "gui/ActivationManagerApplication.h"
#include "gui/PhraseWrappingTranslator.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using namespace Tarvoline::Zelk;

namespace {

constexpr QChar kBreakMark(0x200B);
constexpr QChar kWordJoiner(0x2060);
constexpr QChar kNoBreakSpace(0x00A0);

// One line of a laid-out text: where it starts in the text and what it shows.
struct Line {
    int start = 0;
    QString shown;
};

// The lines of one paragraph at a width, broken as the pages' wrapping labels break them.
std::vector<Line> layOut(const QString& paragraph, const QFont& font, qreal width)
{
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<Line> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        QString shown = paragraph.mid(line.textStart(), line.textLength());
        shown.remove(kBreakMark).remove(kWordJoiner).replace(kNoBreakSpace, ' ');
        lines.push_back({line.textStart(), shown.trimmed()});
    }
    layout.endLayout();
    return lines;
}

// The characters of a line that are neither punctuation nor space.
int letters(const QString& line)
{
    int count = 0;
    for (const QChar c : line)
        count += c.isLetterOrNumber() ? 1 : 0;
    return count;
}

// The text as a label shows it: markup taken out.
QString withoutMarkup(const QString& text)
{
    static const QRegularExpression tag("<[^>]*>");
    return QString(text).remove(tag);
}

// Every (context, source text) of a catalogue's source file.
std::vector<std::pair<QByteArray, QByteArray>> sourceTexts(const QString& tsFile)
{
    QFile file(tsFile);
    std::vector<std::pair<QByteArray, QByteArray>> texts;
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    QXmlStreamReader xml(&file);
    QByteArray context;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText().toUtf8();
        else if (xml.name() == QLatin1String("source"))
            texts.emplace_back(context, xml.readElementText().toUtf8());
    }
    return texts;
}

QFont workSans(int pixelSize, QFont::Weight weight)
{
    QFont font("Work Sans");
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace

class PhraseWrappingTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsFolder_;

    std::unique_ptr<QTranslator> catalogue(const QString& language)
    {
        return loadTranslations(settingsFolder_.path(), language).translator;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(settingsFolder_.isValid());
        for (const char* face : {"400Regular", "500Medium", "700Bold"})
            QVERIFY(QFontDatabase::addApplicationFont(QString(":/fonts/WorkSans_%1.ttf").arg(face)) >= 0);
    }

    void cleanup() { QLocale::setDefault(QLocale::c()); }

    // Where a Japanese sentence with a Latin name breaks when its lines get narrower: at its
    // marks, never inside the name, never between the name and its particle, never inside a
    // phrase.
    void aJapaneseTextBreaksOnlyAtItsMarks_data()
    {
        QTest::addColumn<QString>("fitting");
        QTest::addColumn<QStringList>("lines");
        const QString sentence = "Tarvoline Dudever Aduriz が応答していません";
        QTest::newRow("the whole sentence fits") << sentence << QStringList{sentence};
        QTest::newRow("the name and its particle fit")
            << "Tarvoline Dudever Aduriz が" << QStringList{"Tarvoline Dudever Aduriz が", "応答していません"};
        QTest::newRow("the name, its particle and a part of the next phrase fit")
            << "Tarvoline Dudever Aduriz が応答して" << QStringList{"Tarvoline Dudever Aduriz が", "応答していません"};
    }
    void aJapaneseTextBreaksOnlyAtItsMarks()
    {
        QFETCH(QString, fitting);
        QFETCH(QStringList, lines);
        const QFont font = workSans(28, QFont::Medium);
        const QString text = PhraseWrappingTranslator::keepPhrasesTogether(
            QString("Tarvoline Dudever Aduriz が%1応答していません").arg(kBreakMark));
        QStringList shown;
        for (const Line& line :
             layOut(text, font,
                    QFontMetricsF(font).horizontalAdvance(PhraseWrappingTranslator::keepPhrasesTogether(fitting)) + 2))
            shown << line.shown;
        QCOMPARE(shown, lines);
    }

    // The texts keep their markup and arguments; without marks a text stays whole as long as it
    // fits at all, and then breaks anywhere rather than run past its line.
    void gluingKeepsMarkupArgumentsAndTheLastResort()
    {
        const QString mark(kBreakMark);
        const QString glued = PhraseWrappingTranslator::keepPhrasesTogether(
            "<strong>%1</strong> の" + mark + "バージョン <a href=\"%2\">サポート</a>\nです");
        const QString filled = glued.arg("1.11.0", "https://support.example");
        QVERIFY2(filled.contains("<strong>1.11.0</strong>"), qPrintable(filled));
        QVERIFY2(filled.contains("<a href=\"https://support.example\">"), qPrintable(filled));
        QCOMPARE(glued.count('\n'), 1);

        const QFont font = workSans(16, QFont::Normal);
        const QString unmarked = PhraseWrappingTranslator::keepPhrasesTogether("アプリケーションを終了してください");
        QCOMPARE(layOut(unmarked, font, 600).size(), size_t(1));
        QVERIFY(layOut(unmarked, font, 100).size() > 1);
    }

    // Every text of the Japanese catalogue, as the shell hands it to the pages, at every width
    // from 13 characters (or its widest phrase, a name with its particle, when that is wider) to
    // the pages' column of 600 pixels, in the body, list and header sizes.
    void everyJapaneseTextWrapsOnlyBetweenPhrases()
    {
        const std::unique_ptr<QTranslator> japanese = catalogue("ja");
        QVERIFY(japanese);
        const auto texts = sourceTexts(ZELK_SOURCE_DIR "/gui/translations/strings_ja.ts");
        QVERIFY(texts.size() > 50);
        const std::vector<QFont> fonts = {workSans(13, QFont::Normal), workSans(16, QFont::Bold),
                                          workSans(28, QFont::Medium)};
        for (const auto& [context, source] : texts) {
            const QString translation = japanese->translate(context.constData(), source.constData());
            QVERIFY2(!translation.isEmpty(), source.constData());
            for (const QString& paragraph : withoutMarkup(translation).split('\n')) {
                for (const QFont& font : fonts) {
                    qreal widestPhrase = 0;
                    static const QRegularExpression breaks(QString("[ %1]").arg(kBreakMark));
                    for (const QString& phrase : paragraph.split(breaks))
                        widestPhrase = std::max(widestPhrase, QFontMetricsF(font).horizontalAdvance(phrase));
                    for (int width = std::max(13 * font.pixelSize(), int(std::ceil(widestPhrase)) + 1); width <= 600;
                         width += 3) {
                        const std::vector<Line> lines = layOut(paragraph, font, width);
                        const QString where = QString("%1 (%2 px wide, %3 px type): ")
                                                  .arg(QString::fromUtf8(source), QString::number(width),
                                                       QString::number(font.pixelSize()));
                        for (size_t index = 1; index < lines.size(); ++index) {
                            const QChar before = paragraph.at(lines[index].start - 1);
                            QVERIFY2(before == kBreakMark || before == ' ',
                                     qPrintable(where + lines[index - 1].shown + " / " + lines[index].shown));
                        }
                        if (lines.size() > 1)
                            QVERIFY2(letters(lines.back().shown) >= 3, qPrintable(where + lines.back().shown));
                    }
                }
            }
        }
    }

    // The blanks of a Latin name in a Japanese text break no line, while the blanks inside
    // markup tags stay blanks; a text without Japanese keeps its blanks.
    void aLatinNameInJapaneseTextIsKeptWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("glued");
        const QString nbsp(kNoBreakSpace), joiner(kWordJoiner), mark(kBreakMark);
        QTest::newRow("a name before its particle") << "Tarvoline Dudever Aduriz が"
                                                    << "Tarvoline" + nbsp + "Dudever" + nbsp + "Aduriz" + nbsp + "が";
        QTest::newRow("a name in markup, an argument after it")
            << "<strong>Tarvoline Voverudi</strong> の" + mark + "バージョン %1 です"
            << "<strong>Tarvoline" + nbsp + "Voverudi</strong>" + nbsp + "の" + mark + "バ" + joiner + "ー" + joiner +
                   "ジ" + joiner + "ョ" + joiner + "ン" + nbsp + "%1" + nbsp + "で" + joiner + "す";
        QTest::newRow("a tag's attributes")
            << "<a href=\"%1\" style=\"x\">Tarvoline サポート</a>"
            << "<a href=\"%1\" style=\"x\">Tarvoline" + nbsp + "サ" + joiner + "ポ" + joiner + "ー" + joiner + "ト</a>";
        QTest::newRow("a mark beside a blank") << "Tarvoline " + mark + "Dudever が"
                                               << "Tarvoline " + mark + "Dudever" + nbsp + "が";
        QTest::newRow("no Japanese") << "Tarvoline Dudever Aduriz"
                                     << "Tarvoline Dudever Aduriz";
    }
    void aLatinNameInJapaneseTextIsKeptWhole()
    {
        QFETCH(QString, text);
        QFETCH(QString, glued);
        QCOMPARE(PhraseWrappingTranslator::keepPhrasesTogether(text), glued);
    }

    // The welcome text's argument sits right against its particle, with no space.
    void theJapaneseWelcomeTextHasNoSpaceAfterItsArgument()
    {
        const std::unique_ptr<QTranslator> japanese = catalogue("ja");
        QVERIFY(japanese);
        const QString welcome =
            japanese->translate("Tarvoline::Zelk::ZelkServiceMediator", "Welcome! To activate %1, please sign in.")
                .arg(japanese->translate("Tarvoline::Zelk::ZelkServiceMediator", "your software"));
        QString shown = welcome;
        shown.remove(kBreakMark).remove(kWordJoiner);
        QCOMPARE(shown, QString("ようこそ！お使いのソフトウェアをアクティベートするには、サインインしてください。"));
    }

    // Languages that break between words keep their texts exactly as the catalogue holds them.
    void otherLanguagesKeepTheirTexts_data()
    {
        QTest::addColumn<QString>("language");
        for (const char* language : {"de", "zh", "fr"})
            QTest::newRow(language) << QString(language);
    }
    void otherLanguagesKeepTheirTexts()
    {
        QFETCH(QString, language);
        const std::unique_ptr<QTranslator> loaded = catalogue(language);
        QVERIFY(loaded);
        QTranslator plain;
        QVERIFY(plain.load(":/l10n/strings_" + language + ".qm"));
        for (const auto& [context, source] :
             sourceTexts(ZELK_SOURCE_DIR "/gui/translations/strings_" + language + ".ts"))
            QCOMPARE(loaded->translate(context.constData(), source.constData()),
                     plain.translate(context.constData(), source.constData()));
    }
};

QTEST_MAIN(PhraseWrappingTest)
#include "phrase_wrapping_qtest.moc"
