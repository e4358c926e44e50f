// The page's end of the bridge in an embedded Chromium host, which provides _sendMessage.
var sx_bridge;
if (!sx_bridge) {
    sx_bridge = {
        version: [2, 3, 0],
        browserEngine: 'cef',
        listeners: [],
        viewListeners: [],

        sendMessage: function (toId, msg) {
            /* global _sendMessage */
            return _sendMessage(toId, msg);
        },
        addMessageListener: function (callback) {
            this.listeners.push(callback);
        },
        onMessageFromTransport: function (fromId, msg, outerPayload) {
            var list = this.listeners.slice();
            for (var i = 0; i < list.length; i++) {
                try {
                    list[i](fromId, msg, outerPayload);
                } catch (e) {
                }
            }
        },
        addViewMessageListener: function (callback) {
            this.viewListeners.push(callback);
        },
        onViewStateUpdate: function (type, content) {
            var list = this.viewListeners.slice();
            for (var i = 0; i < list.length; i++) {
                try {
                    list[i](type, content);
                } catch (e) {
                }
            }
        }
    };
}
