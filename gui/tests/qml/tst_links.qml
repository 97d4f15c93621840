import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/Components/Utils.js" as Utils

// The web links: language selector by locale, the fallback address for a missing or unsafe
// redirect provider, what is handed to the system's browser, and the escape helper.
PageHost {
    id: host

    TestCase {
        name: "Links"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
            fakes.reset()
        }

        function cleanup() {
            host.stack.clear(StackView.Immediate)
            fakes.reset()
        }

        function test_languageSelector_data() {
            return [
                { tag: "sv_SE", locale: "sv_SE", code: "EN" },
                { tag: "pt_BR", locale: "pt_BR", code: "PT" },
                { tag: "zh_CN", locale: "zh_CN", code: "ZH" },
                { tag: "de_DE", locale: "de_DE", code: "DE" },
                { tag: "C", locale: "C", code: "EN" }
            ]
        }

        function test_languageSelector(row) {
            fakes.setDefaultLocale(row.locale)
            compare(Utils.getSupportContactURL("https://redirect.example"),
                    "https://redirect.example/tam-contact-support?lang=" + row.code)
            compare(Utils.getActivationManagerDownloadURL("https://redirect.example"),
                    "https://redirect.example/download-tam?lang=" + row.code)
            compare(Utils.addLanguageSelectorToUrl("https://x.example/?a=1", false), "https://x.example/?a=1&lang=" + row.code)
        }

        function test_unusableProviderGivesTheFallback_data() {
            return [
                { tag: "empty", provider: "" },
                { tag: "file", provider: "file:///etc" },
                { tag: "ftp", provider: "ftp://redirect.example" },
                { tag: "javascript", provider: "javascript:alert(1)" },
                { tag: "line feed", provider: "https://redirect.example\n" }
            ]
        }

        function test_unusableProviderGivesTheFallback(row) {
            compare(Utils.getSupportContactURL(row.provider), "https://www.tarvoline.com")
            compare(Utils.getActivationManagerDownloadURL(row.provider), "https://www.tarvoline.com")
        }

        function test_openURL_data() {
            return [
                { tag: "https", url: "https://www.tarvoline.com/a", opened: true },
                { tag: "http", url: "http://localhost:8080/b", opened: true },
                { tag: "upper-case scheme", url: "HTTPS://www.tarvoline.com/c", opened: true },
                { tag: "file", url: "file:///etc/passwd", opened: false },
                { tag: "javascript", url: "javascript:alert(1)", opened: false },
                { tag: "ftp", url: "ftp://files.example/x", opened: false },
                { tag: "control character", url: "https://www.tarvoline.com/\u0007", opened: false },
                { tag: "empty", url: "", opened: false }
            ]
        }

        function test_openURL(row) {
            Utils.openURL(row.url)
            compare(fakes.openedUrls().length, row.opened ? 1 : 0)
        }

        function test_escapeHtml_data() {
            return [
                { tag: "ordinary name", text: "Cubase Pro 13", escaped: "Cubase Pro 13" },
                { tag: "ampersand", text: "Tom & Jerry", escaped: "Tom &amp; Jerry" },
                { tag: "markup", text: "<img src=x>", escaped: "&lt;img src=x&gt;" },
                { tag: "quote", text: "say \"hi\"", escaped: "say &quot;hi&quot;" },
                { tag: "already escaped", text: "&amp;", escaped: "&amp;amp;" },
                { tag: "empty", text: "", escaped: "" }
            ]
        }

        function test_escapeHtml(row) {
            compare(Utils.escapeHtml(row.text), row.escaped)
        }

        function test_minimumVersionWebsiteWithoutProvider() {
            const page = host.show("MinimumVersionPage")
            mouseClick(findChild(page, "openWebsiteButton"))
            compare(fakes.openedUrls(), ["https://www.tarvoline.com"])
        }

        function test_minimumVersionWebsiteWithProvider() {
            fakes.set("redirectProviderURL", "https://redirect.example")
            const page = host.show("MinimumVersionPage")
            mouseClick(findChild(page, "openWebsiteButton"))
            compare(fakes.openedUrls(), ["https://redirect.example/download-tam?lang=EN"])
        }

        function test_supportLinkFollowsTheProvider() {
            const page = host.show("TLEConnectionErrorPage")
            const label = findChild(page, "supportLabel")
            verify(label.text.indexOf('href="https://www.tarvoline.com"') >= 0)
            fakes.set("redirectProviderURL", "https://redirect.example/a?b=1&c=\"2\"")
            verify(label.text.indexOf('href="https://redirect.example/a?b=1&amp;c=&quot;2&quot;/tam-contact-support?lang=EN"') >= 0,
                   label.text)
        }

        function test_supportLinkOfAnUnsafeProviderIsTheFallback() {
            fakes.set("redirectProviderURL", "javascript:alert(1)")
            const page = host.show("TLEConnectionErrorPage")
            verify(findChild(page, "supportLabel").text.indexOf('href="https://www.tarvoline.com"') >= 0)
        }
    }
}
