/*
 * Drives connecting and disconnecting around the virtual hooks and keeps the list of clients to be
 * told. SetConnected is the one path for both directions, and during loading it only stores the
 * wish that Loaded later carries out. Each registered client is paired with a free notification,
 * so a client that is freed drops out of FClients through Notification.
 */
#include "platform/db/connection/custom_connection.h"

#include <algorithm>

#include "platform/db/dataset/dataset.h"
#include "platform/db/errors/db_errors.h"

namespace platform {

TCustomConnection::~TCustomConnection() {
    for (const Client& client : FClients) RemoveFreeNotification(client.Component);
    FClients.clear();
}

void TCustomConnection::SetConnected(bool Value) {
    if (HasState(csLoading) || HasState(csReading)) {
        FStreamedConnected = Value;
        return;
    }
    // Asking for the present state runs no events and no hooks.
    if (Value == GetConnected()) return;
    if (Value) {
        if (BeforeConnect) BeforeConnect(this);
        DoConnect();
        SendConnectEvent(true);
        if (AfterConnect) AfterConnect(this);
    } else {
        if (BeforeDisconnect) BeforeDisconnect(this);
        // Clients hear of it before DoDisconnect, so they can still use the connection; when
        // connecting they are told only after DoConnect has succeeded.
        SendConnectEvent(false);
        DoDisconnect();
        if (AfterDisconnect) AfterDisconnect(this);
    }
}

void TCustomConnection::Loaded() {
    TComponent::Loaded();
    if (!FStreamedConnected) return;
    // Cleared before the attempt, so a failed connection is not tried again by a later Loaded.
    FStreamedConnected = false;
    try {
        SetConnected(true);
    } catch (...) {
        if (!HasState(csDesigning)) throw;
        HandleApplicationException(this, std::current_exception());
    }
}

void TCustomConnection::RegisterClient(TComponent* Client, TConnectChangeEvent Event) {
    if (Client == nullptr) return;
    FClients.push_back({Client, std::move(Event)});
    FreeNotification(Client);
}

void TCustomConnection::UnRegisterClient(TComponent* Client) {
    const auto it = std::find_if(FClients.begin(), FClients.end(), [&](const auto& c) { return c.Component == Client; });
    if (it == FClients.end()) return;
    FClients.erase(it);
    // A client may be registered more than once and only one entry was erased; the free
    // notification must stay while another entry needs it.
    if (std::none_of(FClients.begin(), FClients.end(), [&](const auto& c) { return c.Component == Client; })) {
        RemoveFreeNotification(Client);
    }
}

int TCustomConnection::DataSetCount() const {
    int count = 0;
    for (const Client& client : FClients) {
        if (dynamic_cast<TDataSet*>(client.Component) != nullptr) ++count;
    }
    return count;
}

TDataSet* TCustomConnection::DataSets(int Index) const {
    int count = 0;
    for (const Client& client : FClients) {
        auto* dataSet = dynamic_cast<TDataSet*>(client.Component);
        // The counter moves only for datasets: with clients dataset A, another component, dataset
        // B, Index 1 gives B.
        if (dataSet != nullptr && count++ == Index) return dataSet;
    }
    return nullptr;
}

void TCustomConnection::CloseDataSets() {
    // Goes backwards so that a dataset that unregisters while closing does not shift those still
    // to come; the null check covers several leaving at once.
    for (int i = DataSetCount() - 1; i >= 0; --i) {
        TDataSet* dataSet = DataSets(i);
        if (dataSet != nullptr) dataSet->Close();
    }
}

void TCustomConnection::SendConnectEvent(bool Connecting) {
    // A copy, because a handler may register or unregister clients during the loop.
    const std::vector<Client> clients = FClients;
    for (const Client& client : clients) {
        if (client.Event) client.Event(this, Connecting);
        if (auto* dataSet = dynamic_cast<TDataSet*>(client.Component)) dataSet->DataEvent(deConnectChange, Connecting);
    }
}

void TCustomConnection::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    FClients.erase(std::remove_if(FClients.begin(), FClients.end(),
                                  [&](const Client& c) { return c.Component == AComponent; }),
                   FClients.end());
}

}  // namespace platform
