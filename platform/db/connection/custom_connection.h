// TCustomConnection: a component that connects to something and has
// clients (datasets) that depend on the connection.
//
// Setting Connected runs BeforeConnect, DoConnect, the connect notification
// to every client, AfterConnect; disconnecting runs BeforeDisconnect, the
// notification, DoDisconnect, AfterDisconnect. While the component is being
// loaded the value is kept and applied by Loaded. A concrete connection
// overrides DoConnect, DoDisconnect and GetConnected; CloseDataSets closes
// the registered datasets (last registered first), which a connection does
// before it disconnects.
#pragma once

#include <functional>
#include <vector>

#include "platform/db/component/component.h"

namespace platform {

class TDataSet;
class TCustomConnection;

using TConnectChangeEvent = std::function<void(TCustomConnection* Sender, bool Connecting)>;

class TCustomConnection : public TComponent {
public:
    explicit TCustomConnection(TComponent* AOwner) : TComponent(AOwner) {}
    ~TCustomConnection() override;

    UnicodeString ClassName() const override { return u"TCustomConnection"; }

    bool Connected() const { return GetConnected(); }
    void SetConnected(bool Value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    void Loaded() override;

    void RegisterClient(TComponent* Client, TConnectChangeEvent Event = nullptr);
    void UnRegisterClient(TComponent* Client);
    int DataSetCount() const;
    TDataSet* DataSets(int Index) const;
    void CloseDataSets();

    void Notification(TComponent* AComponent, TOperation Operation) override;

    std::function<void(TCustomConnection* Sender)> BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

protected:
    virtual void DoConnect() {}
    virtual void DoDisconnect() {}
    virtual bool GetConnected() const { return false; }
    void SendConnectEvent(bool Connecting);

private:
    struct Client {
        TComponent* Component;
        TConnectChangeEvent Event;
    };
    std::vector<Client> FClients;
    bool FStreamedConnected = false;
};

}  // namespace platform
