/*
 * Saves a component, its properties and its named child widgets as a binary stream, and rebuilds
 * the tree from one. Writing and reading recurse in the same order: class name, object name,
 * counted properties, counted children. The stream has no marks to resynchronise on, so a change
 * to WriteObject needs the same change in ReadObject. Reading makes objects through the shared
 * registry, so a class must be registered before a stream naming it is read. Bad input raises
 * EReadError.
 */
#include "platform/ui/component/component_stream.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QIODevice>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QWidget>

#include <memory>

#include "platform/ui/forms/controls.h"

namespace platform {
namespace {

constexpr char kSignature[4] = {'T', 'P', 'F', '0'};

QHash<QByteArray, TComponentFactory>& Registry() {
    static QHash<QByteArray, TComponentFactory> registry = [] {
        QHash<QByteArray, TComponentFactory> r;
        auto add = [&r]<class T>() {
            // The key comes from the meta-object, as does the name WriteObject writes, so the two
            // agree. A parent that is not a widget is passed on as null.
            r.insert(T::staticMetaObject.className(), [](QObject* Parent) -> QObject* {
                return new T(qobject_cast<QWidget*>(Parent));
            });
        };
        add.operator()<QWidget>();
        add.operator()<QFrame>();
        add.operator()<QLabel>();
        add.operator()<QLineEdit>();
        add.operator()<QPushButton>();
        add.operator()<QCheckBox>();
        add.operator()<QRadioButton>();
        add.operator()<QGroupBox>();
        add.operator()<QSpinBox>();
        add.operator()<QComboBox>();
        add.operator()<QTextEdit>();
        add.operator()<QPlainTextEdit>();
        add.operator()<TCheckBox>();
        add.operator()<TMaskEdit>();
        add.operator()<TSpinEdit>();
        add.operator()<TSpeedButton>();
        add.operator()<TStaticText>();
        r.insert("QObject", [](QObject* Parent) { return new QObject(Parent); });
        return r;
    }();
    return registry;
}

bool Streamed(const QMetaProperty& p) {
    // objectName is left out because WriteObject writes it separately, ahead of the properties.
    return p.isStored() && p.isWritable() && p.isDesignable() && qstrcmp(p.name(), "objectName") != 0;
}

void WriteObject(QDataStream& out, const QObject* Object) {
    out << QString::fromLatin1(Object->metaObject()->className()) << Object->objectName();
    const QMetaObject* meta = Object->metaObject();
    // Collected first, because the count has to precede the values. The loop starts at 0 and so
    // takes in inherited properties.
    QList<QPair<QByteArray, QVariant>> properties;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        QMetaProperty p = meta->property(i);
        if (Streamed(p)) properties.append({QByteArray(p.name()), p.read(Object)});
    }
    out << static_cast<quint32>(properties.size());
    for (const auto& [name, value] : properties) out << name << value;
    QList<QWidget*> children = StreamedChildren(Object);
    out << static_cast<quint32>(children.size());
    for (QWidget* child : children) WriteObject(out, child);
}

void Check(const QDataStream& in) {
    if (in.status() != QDataStream::Ok) throw EReadError("コンポーネントストリームの読み込みエラー");
}

QObject* ReadObject(QDataStream& in, QObject* Parent, int Depth) {
    // The root has depth 0, so 65 nested levels pass and the next raises. This bounds the
    // recursion, whose depth the stream decides.
    if (Depth > 64) throw EReadError("コンポーネントストリームが深すぎます");
    QString className, name;
    in >> className >> name;
    Check(in);
    auto factory = Registry().find(className.toLatin1());
    if (factory == Registry().end()) throw EReadError("クラス " + className.toStdString() + " が見つかりません");
    // Held here until everything below it is read; an exception deletes it together with the
    // children already attached to it.
    std::unique_ptr<QObject> object(factory.value()(Parent));
    object->setObjectName(name);
    quint32 count = 0;
    in >> count;
    Check(in);
    for (quint32 i = 0; i < count; ++i) {
        QByteArray property;
        QVariant value;
        in >> property >> value;
        // Checked on each round, so a cut-off stream with a huge count stops at the first failed
        // read.
        Check(in);
        // A name the class does not declare becomes a dynamic property.
        object->setProperty(property.constData(), value);
    }
    in >> count;
    Check(in);
    // The factory attaches the child to its parent, so the returned pointer is not needed.
    for (quint32 i = 0; i < count; ++i) ReadObject(in, object.get(), Depth + 1);
    return object.release();
}

}  // namespace

void RegisterComponentClass(const char* ClassName, TComponentFactory Factory) {
    // Registering a name again replaces its factory, built-in ones included.
    Registry().insert(QByteArray(ClassName), std::move(Factory));
}

QList<QWidget*> StreamedChildren(const QObject* Component) {
    QList<QWidget*> children;
    for (QObject* child : Component->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // Qt names internal parts such as "qt_spinbox_lineedit"; the owner's constructor makes
        // them again, so streaming them would double them. An unnamed widget is skipped with
        // everything beneath it.
        if (w && !w->isWindow() && !w->objectName().isEmpty() && !w->objectName().startsWith(QStringLiteral("qt_")))
            children.append(w);
    }
    return children;
}

void WriteComponentStream(QIODevice& Stream, const QObject* Component) {
    QDataStream out(&Stream);
    // The encoding of values depends on this version, so the reader sets the same one.
    out.setVersion(QDataStream::Qt_6_4);
    out.writeRawData(kSignature, sizeof kSignature);
    WriteObject(out, Component);
    out << static_cast<quint8>(0);
}

QObject* ReadComponentStream(QIODevice& Stream, QObject* Parent) {
    QDataStream in(&Stream);
    in.setVersion(QDataStream::Qt_6_4);
    char signature[4] = {};
    if (in.readRawData(signature, 4) != 4 || memcmp(signature, kSignature, 4) != 0)
        throw EReadError("コンポーネントストリームの形式が不正です");
    std::unique_ptr<QObject> object(ReadObject(in, Parent, 0));
    quint8 end = 1;
    in >> end;
    Check(in);
    // A wrong end byte rejects the whole tree, which is deleted; on success the caller gets the
    // object.
    if (end != 0) throw EReadError("コンポーネントストリームの形式が不正です");
    return object.release();
}

}  // namespace platform
