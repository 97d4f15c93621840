.pragma library

// Web links of the pages. The redirect provider's address comes from a backend discovery
// answer, so it is trusted only when it is an http(s) address; anything else falls back to the
// public web site.

const languageCodes = ["zh", "en", "fr", "de", "it", "ja", "pt", "ru", "es"]

function getFallbackURL() {
    return "https://www.tarvoline.com"
}

// True for an "http://" or "https://" address (any case) without control characters: the only
// addresses handed to the system's browser.
function isWebAddress(url) {
    const text = String(url)
    if (/[\u0000-\u001f\u007f]/.test(text))
        return false
    return /^https?:\/\//i.test(text)
}

// Makes a text from outside the program safe to place inside rich text or an attribute value.
function escapeHtml(text) {
    return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;")
                       .replace(/>/g, "&gt;").replace(/"/g, "&quot;")
}

// A name from outside the program (a product's, a host application's) as the argument of a
// translated text, escaped as escapeHtml does. Japanese texts break their lines only between
// phrases, and a line keeps a name whole wherever it can: there the name's blanks do not break.
function nameInText(name) {
    const escaped = escapeHtml(name)
    return Qt.locale().name.substring(0, 2) === "ja" ? escaped.replace(/ /g, "\u00a0") : escaped
}

// Gives every link of a rich text the colour and underline of the text around it. Rich text
// draws links in the palette's link colour whatever a label's linkColor says, so the colour
// goes into each link's own style, which the rich text engine honours.
function linksInColour(html, colour) {
    return String(html).replace(/<a\s/gi, '<a style="color:' + colour + '; text-decoration:underline" ')
}

function languageCode() {
    const prefix = Qt.locale().name.substring(0, 2)
    return (languageCodes.indexOf(prefix) >= 0 ? prefix : "en").toUpperCase()
}

function addLanguageSelectorToUrl(url, startQueryString) {
    return url + (startQueryString ? "?lang=" : "&lang=") + languageCode()
}

function linkTo(redirectProvider, path) {
    if (!redirectProvider || !isWebAddress(redirectProvider))
        return getFallbackURL()
    return addLanguageSelectorToUrl(redirectProvider + path, true)
}

function getSupportContactURL(redirectProvider) {
    return linkTo(redirectProvider, "/tam-contact-support")
}

function getActivationManagerDownloadURL(redirectProvider) {
    return linkTo(redirectProvider, "/download-tam")
}

function openURL(url) {
    if (!url)
        return
    if (!isWebAddress(url)) {
        console.info("Refusing to open URL: " + url)
        return
    }
    console.info("Opening URL: " + url)
    Qt.openUrlExternally(url)
}
