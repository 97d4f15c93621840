// The fake parts that the QML suite runs against keep the real face: walked from the Desktop
// singleton's property types, every part the fake face shows is of the property's class and
// adds no property, signal, slot or invokable to it, so a page that reads a name the real
// face lacks fails in the QML suite too.

#include "FakeDesktop.h"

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

}  // namespace

class FakeMediatorDriftTest : public QObject {
    Q_OBJECT

private slots:
    void everyFakePartShowsExactlyTheRealPartsFace()
    {
        CallLog log;
        FakeDesktop fake(log, nullptr);
        const QMetaObject& desktop = Desktop::staticMetaObject;
        qsizetype names = 0;
        for (int i = QObject::staticMetaObject.propertyCount(); i < desktop.propertyCount(); ++i) {
            const QMetaProperty property = desktop.property(i);
            const QMetaObject* real = property.metaType().metaObject();
            QVERIFY2(real, property.name());
            QObject* part = property.read(&fake.face()).value<QObject*>();
            QVERIFY2(part, property.name());
            QVERIFY2(part->metaObject()->inherits(real), property.name());
            // Named by the property, so that a failure says which part drifted.
            QStringList drift;
            for (const QString& line : face(*part->metaObject()))
                drift << QString("%1: %2").arg(property.name(), line);
            QStringList expected;
            for (const QString& line : face(*real))
                expected << QString("%1: %2").arg(property.name(), line);
            QCOMPARE(drift, expected);
            names += face(*real).size();
        }
        QVERIFY(names > 60);
    }
};

QTEST_GUILESS_MAIN(FakeMediatorDriftTest)
#include "fake_mediator_drift_test.moc"
