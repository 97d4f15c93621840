/*
 * Assembles a Desktop from fake parts that share one CallLog. It lets a test, through FakeControl,
 * set any part's property by name, find the part that owns a name, return to a signed-out state
 * and switch the language. parts_ pairs each part with the store that holds its property values;
 * parts paired with null cannot be set. set writes to the first part in parts_ order whose
 * property has a store, then emits that property's notify signal. reset replays kResetValues
 * through set and clears the logs afterwards.
 */
#include "FakeDesktop.h"

#include "gui/ActivationManagerApplication.h"

#include <QtCore/qcoreapplication.h>
#include <QtCore/qdir.h>
#include <QtCore/qlocale.h>
#include <QtCore/qmetaobject.h>
#include <QtQml/qqmlengine.h>

namespace Tarvoline::Zelk::Testing {

namespace {

// The state of an application that has just connected to an engine with no user signed in.
const std::pair<const char*, QVariant> kResetValues[] = {
    {"licenseWorkerRunning", false},
    {"canQuit", true},
    {"loggedIn", false},
    {"loggedInState", int(LoggedInStateQML::Initial)},
    {"loggingIn", false},
    {"username", ""},
    {"email", "Not signed in"},
    {"versionNumber", "1.10.0.1489"},
    {"computerName", "Studio Computer"},
    {"welcomeText", "Welcome! To activate your software, please sign in."},
    {"clientsToClose", QStringList()},
    {"applicationNameToUpdate", ""},
    {"anyClientsToClose", false},
    {"shutDownZelkClientsOnUpdate", false},
    {"connectedToInternet", true},
    {"minimumVersionWarningAppName", ""},
    {"redirectProviderURL", ""},
    {"tamStartedToShowActionPage", false},
    {"updateAvailable", false},
    {"latestAvailableVersion", ""},
    {"state", int(TdaStateQML::Unknown)},
};

// The value a notify signal carries: the property's own, or, for a signal shared by several
// properties, that of the one whose type it carries.
QVariant notifiedValue(QObject* part, const QMetaProperty& property, const QMetaMethod& signal)
{
    // Looks among all properties that share the given property's notify signal for one whose type
    // matches the signal's first parameter. For example, if a signal carries an int, the value
    // sent is that of the int-typed property. If none matches, the given property's own value is
    // used.
    const QMetaObject* meta = part->metaObject();
    for (int index = 0; index < meta->propertyCount(); ++index) {
        const QMetaProperty candidate = meta->property(index);
        if (candidate.notifySignalIndex() == property.notifySignalIndex() &&
            candidate.metaType() == signal.parameterMetaType(0))
            return candidate.read(part);
    }
    return property.read(part);
}

}  // namespace

// The runtime client and the download assistant are owned through unique_ptr; every other part is
// a child of this object.
FakeDesktop::FakeDesktop(CallLog& log, QObject* parent)
    : QObject(parent),
      runtimeClient_(std::make_unique<FakeRuntimeClient>()),
      downloadAssistant_(std::make_unique<FakeDownloadAssistantState>(log)),
      settingsForm_(new FakeSettingsFormController(log, this))
{
    auto* account = new FakeAccountState(this);
    auto* shutdownRequest = new FakeShutdownRequestModel(this);
    auto* activity = new FakeOperationActivity(this);
    auto* pages = new FakePageRequests(log, this);
    auto* actions = new FakeUserActions(log, this);
    auto* redirectProvider = new FakeRedirectProviderLookup(this);
    // The second member of each pair is the value store that set writes into. The last three parts
    // have no store, so set passes over their properties.
    parts_ = {{account, account},
              {shutdownRequest, shutdownRequest},
              {activity, activity},
              {redirectProvider, redirectProvider},
              {runtimeClient_.get(), runtimeClient_.get()},
              {downloadAssistant_.get(), downloadAssistant_.get()},
              {pages, nullptr},
              {actions, nullptr},
              {settingsForm_, nullptr}};
    // The runtime-client accessor returns null while runtimeClientPresent_ is false, which lets a
    // test make that part disappear from the Desktop. The download assistant is always returned.
    face_ = new Desktop({account, shutdownRequest, activity, pages, actions, redirectProvider,
                         [this] { return runtimeClientPresent_ ? runtimeClient_.get() : nullptr; },
                         [this] { return downloadAssistant_.get(); }, settingsForm_},
                        this);
}

FakeDesktop::~FakeDesktop() = default;

void FakeControl::set(const QString& name, const QVariant& value)
{
    for (const auto& [part, values] : desktop_.parts()) {
        const QMetaObject* meta = part->metaObject();
        const int index = meta->indexOfProperty(name.toLatin1().constData());
        // A part that has the property but no store is skipped. If no later part takes the name,
        // set ends in qFatal.
        if (index < 0 || !values)
            continue;
        const QMetaProperty property = meta->property(index);
        QVariant converted = value;
        if (!converted.convert(property.metaType()))
            qFatal("fakes.set: %s cannot take the value given", qPrintable(name));
        // An equal value returns without emitting anything, so listeners see only real changes.
        if (values->value(name) == converted)
            return;
        values->store(name, converted);
        const QMetaMethod signal = property.notifySignal();
        const QVariant carried = notifiedValue(part, property, signal);
        // The notify signal is invoked directly and synchronously on the part, carrying the value
        // chosen by notifiedValue.
        signal.invoke(part, Qt::DirectConnection, QGenericArgument(carried.typeName(), carried.constData()));
        return;
    }
    qFatal("fakes.set: no part has a property %s", qPrintable(name));
}

// Matches either a property or one of the part's own methods, ignoring those inherited from
// QObject. The first part in parts_ order wins, and an unknown name is fatal.
QObject* FakeControl::partOf(const QString& name) const
{
    for (const auto& [part, values] : desktop_.parts()) {
        const QMetaObject* meta = part->metaObject();
        if (meta->indexOfProperty(name.toLatin1().constData()) >= 0)
            return part;
        for (int index = QObject::staticMetaObject.methodCount(); index < meta->methodCount(); ++index) {
            if (QString::fromLatin1(meta->method(index).name()) == name)
                return part;
        }
    }
    qFatal("fakes.partOf: no part has a name %s", qPrintable(name));
    return nullptr;
}

void FakeControl::reset()
{
    // The runtime client is restored before the values are replayed. The log is cleared only after
    // set has run, so calls triggered by the reset are not left in it.
    desktop_.setRuntimeClientPresent(true);
    for (const auto& [name, value] : kResetValues)
        set(QString::fromLatin1(name), value);
    log_.clear();
    UrlRecorder::instance().clear();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The translator is dropped and, when this control's parent is a QQmlEngine, the engine
    // retranslates so QML texts fall back to their source strings.
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
        if (auto* engine = qobject_cast<QQmlEngine*>(parent()))
            engine->retranslate();
    }
}

QStringList FakeControl::openedUrls() const { return UrlRecorder::instance().urls(); }

void FakeControl::setDefaultLocale(const QString& name) { QLocale::setDefault(QLocale(name)); }

void FakeControl::setLanguage(const QString& language)
{
    // The previous translator is removed before it is replaced. If loading yields null, none is
    // installed, but the engine still retranslates.
    if (translator_)
        QCoreApplication::removeTranslator(translator_.get());
    // The test's HOME holds no "gui_settings.ini": the language asked for is the one loaded.
    translator_ = loadTranslations(QDir::homePath(), language).translator;
    if (translator_)
        QCoreApplication::installTranslator(translator_.get());
    if (auto* engine = qobject_cast<QQmlEngine*>(parent()))
        engine->retranslate();
}

UrlRecorder& UrlRecorder::instance()
{
    // Created on first use and shared by every caller for the rest of the process, which is why
    // reset has to clear it.
    static UrlRecorder recorder;
    return recorder;
}

}  // namespace Tarvoline::Zelk::Testing
