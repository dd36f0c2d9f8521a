// The component stream: a component with its child controls and their
// properties, as bytes that can be stored and read back into new objects.
//
//   "TPF0"                                    signature
//   component := class name, object name,     (QDataStream strings)
//                property count, (name, value)*  (QByteArray, QVariant)
//                child count, component*
//   0x00                                      end marker
//
// The properties are the stored, writable, designable Qt properties of the
// object (object name apart). Children are the child widgets with an object
// name that is not one of Qt's own ("qt_..."). Reading creates the objects by
// class name from the classes registered with RegisterComponentClass (the
// standard widgets and the platform's controls are registered already); an
// unknown class, a bad signature or a short stream raise EReadError and leave
// nothing behind.
#pragma once

#include <QObject>

#include <functional>

#include "platform/core/exceptions.h"

class QIODevice;
class QWidget;

namespace platform {

class EReadError : public Exception {
public:
    using Exception::Exception;
};

using TComponentFactory = std::function<QObject*(QObject* Parent)>;
void RegisterComponentClass(const char* ClassName, TComponentFactory Factory);

template <class T>
void RegisterComponentClass() {
    RegisterComponentClass(T::staticMetaObject.className(), [](QObject* Parent) -> QObject* {
        if constexpr (std::is_base_of_v<QWidget, T>) return new T(qobject_cast<QWidget*>(Parent));
        else return new T(Parent);
    });
}

// Writes Component and its named child widgets at the stream's position.
void WriteComponentStream(QIODevice& Stream, const QObject* Component);
// Reads one component from the stream's position, created as a child of
// Parent (nullptr: no parent). Raises EReadError on any failure.
QObject* ReadComponentStream(QIODevice& Stream, QObject* Parent);

// The named child widgets a component stream holds, in order.
QList<QWidget*> StreamedChildren(const QObject* Component);

}  // namespace platform
