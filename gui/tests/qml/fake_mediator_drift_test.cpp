// The fake mediator that the QML suite runs against keeps the real mediator's face: every
// property (name, type, notify signal), signal, slot and invokable the pages can reach is the
// same on both, and the fakes of the runtime client and the download-assistant state offer
// nothing the real objects lack.

#include "FakeMediator.h"
#include "gui/DownloadAssistantState.h"
#include "gui/TamRuntimeClient.h"
#include "gui/ZelkServiceMediator.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QTest>

#include <algorithm>

using namespace Tarvoline::Zelk;
using namespace Tarvoline::Zelk::Testing;

namespace {

// One line per property and per public method a class adds to QObject.
QStringList face(const QMetaObject& meta)
{
    static const char* const kinds[] = {"method", "signal", "slot", "constructor"};
    QStringList lines;
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        lines << QString("property %1 %2 notify %3")
                     .arg(property.typeName(), property.name(),
                          property.hasNotifySignal() ? QString(property.notifySignal().methodSignature()) : "-");
    }
    for (int i = QObject::staticMetaObject.methodCount(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.access() != QMetaMethod::Public)
            continue;
        lines << QString("%1 %2 %3").arg(kinds[method.methodType()], method.typeName(), method.methodSignature());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

QStringList missingFrom(const QStringList& real, const QStringList& fake)
{
    QStringList missing;
    for (const QString& line : fake) {
        if (!real.contains(line))
            missing << line;
    }
    return missing;
}

}  // namespace

class FakeMediatorDriftTest : public QObject {
    Q_OBJECT

private slots:
    void theMediatorsFacesAreTheSame()
    {
        const QStringList real = face(ZelkServiceMediator::staticMetaObject);
        const QStringList fake = face(FakeMediator::staticMetaObject);
        QCOMPARE(missingFrom(real, fake), QStringList());
        QCOMPARE(missingFrom(fake, real), QStringList());
        QVERIFY(real.size() > 60);
    }

    void theFakeRuntimeClientOffersNothingTheRealOneLacks()
    {
        QCOMPARE(missingFrom(face(TamRuntimeClient::staticMetaObject), face(FakeRuntimeClient::staticMetaObject)),
                 QStringList());
    }

    void theFakeDownloadAssistantOffersNothingTheRealOneLacks()
    {
        QCOMPARE(missingFrom(face(DownloadAssistantState::staticMetaObject),
                             face(FakeDownloadAssistantState::staticMetaObject)),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(FakeMediatorDriftTest)
#include "fake_mediator_drift_test.moc"
