// The page's end of the bridge in a WebKit view. Injected at document start into the main frame;
// a second injection into the same page changes nothing.
(function () {
    if (window.sx_bridge) {
        return;
    }
    // Replaced per load by the controller; every post carries it, so that a frame the controller
    // did not load cannot speak for the page.
    var loadToken = '@SX_LOAD_TOKEN@';
    var handlers = (window.webkit && window.webkit.messageHandlers) || {};

    function post(name, args) {
        var handler = handlers[name];
        if (handler) {
            args.push(loadToken);
            handler.postMessage(args);
        }
    }

    var bridge = {
        version: [2, 3, 0],
        browserEngine: 'webkit',
        listeners: [],
        viewListeners: [],
        postArgsCache: {},
        lastSxtpKey: 0,

        sendMessage: function (toId, msg) {
            post('sx_api', [toId, msg]);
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
                    console.log('sx_bridge error notifying listener of message from ' + fromId);
                    console.log(e);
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
        },
        getPostArgs: function (key) {
            if (Object.prototype.hasOwnProperty.call(this.postArgsCache, key)) {
                var body = this.postArgsCache[key];
                delete this.postArgsCache[key];
                return body;
            }
            return '';
        },
        // Two requests in one millisecond must not share a key: one would get the other's body.
        nextSxtpKey: function () {
            var key = Date.now();
            if (key <= this.lastSxtpKey) {
                key = this.lastSxtpKey + 1;
            }
            this.lastSxtpKey = key;
            return key;
        },
        cachePostArgs: function (key, body) {
            var cache = this.postArgsCache;
            cache[key] = body;
            var keys = Object.keys(cache);
            if (keys.length > 100) {
                var oldest = keys[0];
                for (var i = 1; i < keys.length; i++) {
                    if (Number(keys[i]) < Number(oldest)) {
                        oldest = keys[i];
                    }
                }
                delete cache[oldest];
            }
        }
    };
    window.sx_bridge = bridge;

    function sourceOfCaller() {
        var file = 'unknown.js';
        var line = 0;
        var lines = String(new Error().stack || '').split('\n');
        // The first two frames are this helper and the console replacement.
        if (lines.length >= 3) {
            var where = lines[2];
            where = where.substring(0, where.lastIndexOf(':'));
            var colon = where.lastIndexOf(':');
            line = parseInt(where.substring(colon + 1), 10) || 0;
            where = where.substring(0, colon);
            file = where.substring(where.lastIndexOf('/') + 1);
        }
        return [file, line];
    }

    if (window.console) {
        var originalLog = window.console.log;
        window.console.log = function () {
            if (originalLog) {
                originalLog.apply(window.console, arguments);
            }
            try {
                if (arguments.length > 0) {
                    var source = sourceOfCaller();
                    post('sx_log', [String(arguments[0]), source[0], source[1]]);
                }
            } catch (e) {
            }
        };
    }

    var xhr = window.XMLHttpRequest && window.XMLHttpRequest.prototype;
    if (xhr) {
        var originalOpen = xhr.open;
        var originalSend = xhr.send;
        var localPrefix = 'http://localhost:8000/';
        xhr.open = function () {
            var args = Array.prototype.slice.call(arguments);
            if (args.length >= 2) {
                var url = String(args[1]);
                if (url.indexOf(localPrefix) === 0) {
                    url = 'sxtp' + url.substring(4);
                }
                if (url.indexOf('sxtp://') === 0 && args[0] !== 'GET') {
                    this.isSxtp = true;
                    this.sxtpKey = bridge.nextSxtpKey();
                    url += (url.indexOf('?', 1) > 0 ? '&' : '?') + 'cacheBreak=' + this.sxtpKey;
                }
                args[1] = url;
            }
            return originalOpen.apply(this, args);
        };
        xhr.send = function () {
            if (this.isSxtp) {
                bridge.cachePostArgs(this.sxtpKey, arguments.length > 0 ? arguments[0] : '');
            }
            return originalSend.apply(this, arguments);
        };
    }
})();
