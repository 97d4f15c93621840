// The catalogues as the application shell loads them: the language's locale becomes the
// default and ":/l10n/strings_<language>.qm" is installed when it exists.
#include <QtCore/qcoreapplication.h>
#include <QtCore/qfile.h>
#include <QtCore/qlocale.h>
#include <QtCore/qtranslator.h>
#include <QtTest/qtest.h>

#include <memory>

class TranslationsTest : public QObject {
    Q_OBJECT

private:
    // Holds the translator that install put in place, so that cleanup can remove it from the
    // application after each test function and no catalogue carries over into the next row.
    std::unique_ptr<QTranslator> translator_;

    // Returns false when no catalogue matches the language, as for sv_SE, or when installing
    // fails.
    bool install(const QString& language)
    {
        // The default locale must be set first, because the QLocale() passed to load is built from
        // it and chooses which catalogue file names are tried.
        QLocale::setDefault(QLocale(language));
        // A new translator for each call, so the file loaded for one row never answers for
        // another.
        translator_ = std::make_unique<QTranslator>();
        // No directory and the default ".qm" suffix.
        if (!translator_->load(QLocale(), ":/l10n/strings", "_"))
            return false;
        // Installed translators are looked up by QCoreApplication::translate, which the tests call
        // directly.
        return QCoreApplication::installTranslator(translator_.get());
    }

private slots:
    void cleanup()
    {
        // translator_ stays null when a test never called install, for example
        // everyLanguageHasACatalogue.
        if (translator_)
            QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }

    void everyLanguageHasACatalogue_data()
    {
        QTest::addColumn<QString>("language");
        for (const char* language : {"de", "en", "es", "fr", "it", "ja", "pt", "ru", "zh"})
            QTest::newRow(language) << QString(language);
    }

    void everyLanguageHasACatalogue()
    {
        QFETCH(QString, language);
        QVERIFY(QFile::exists(":/l10n/strings_" + language + ".qm"));
    }

    void translatedLanguagesShowTheirTexts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("translated");
        QTest::newRow("de") << QString("de_DE") << true;
        QTest::newRow("fr") << QString("fr_FR") << true;
        QTest::newRow("ja") << QString("ja_JP") << true;
        QTest::newRow("pt_BR") << QString("pt_BR") << true;
        QTest::newRow("zh_CN") << QString("zh_CN") << true;
        // sv_SE finds no catalogue, so install fails and translate hands back the source text
        // unchanged.
        QTest::newRow("sv has no catalogue") << QString("sv_SE") << false;
        // en is in the catalogue list above, but its texts equal the source, so the comparison
        // still holds.
        QTest::newRow("en is the source") << QString("en_US") << false;
    }

    void translatedLanguagesShowTheirTexts()
    {
        QFETCH(QString, language);
        QFETCH(bool, translated);
        // The result is ignored, because rows without a translation must run too and then check
        // that the source text comes back.
        install(language);
        const QString signIn = QCoreApplication::translate("LoginPageForm.ui", "Sign In...");
        const QString notSignedIn = QCoreApplication::translate("Tarvoline::Zelk::ZelkServiceMediator",
                                                                "Not signed in");
        const QString withArgument =
            QCoreApplication::translate("UpdateAvailableButton", "Version %1 is available.").arg("1.11.0");
        if (translated) {
            QVERIFY(signIn != "Sign In...");
            QVERIFY(notSignedIn != "Not signed in");
            // The translation keeps the %1 placeholder, so arg still puts the version number in.
            QVERIFY(withArgument.contains("1.11.0"));
        } else {
            QCOMPARE(signIn, QString("Sign In..."));
            QCOMPARE(notSignedIn, QString("Not signed in"));
        }
    }

    // Line feeds and markup of a source text survive in its translation.
    void translationsKeepLineFeedsAndMarkup()
    {
        // German must install here; without it the checks below would read source texts and prove
        // nothing.
        QVERIFY(install("de_DE"));
        const QString error = QCoreApplication::translate(
            "TLEConnectionErrorPageForm.ui",
            "An unknown error occurred while connecting to the Tarvoline Dudever Aduriz.\nPlease restart your computer "
            "and try again.");
        QVERIFY(error.contains('\n'));
        const QString support = QCoreApplication::translate(
            "StringConstants", "If the problem persists, you can create a diagnostic report to send to <html><style "
                               "type=\"text/css\"></style><a href=\"%1\">Tarvoline Support</a></html>.");
        QVERIFY(support.contains("<a href=\"%1\">"));
    }
};

QTEST_GUILESS_MAIN(TranslationsTest)

#include "translations_test.moc"
