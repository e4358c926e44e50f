// The page's API root and its standard parts. The build wraps this text in one of two
// preambles that define sxExport (name, make): make() runs only when the object does not exist.

var core = sxExport('sx_core', function () {
    var core = {};

    core.getDecodedUrlParams = function () {
        var params = {};
        var query = (window.location && window.location.search) || '';
        if (query.charAt(0) === '?') {
            query = query.substring(1);
        }
        var pieces = query.split('&');
        for (var i = 0; i < pieces.length; i++) {
            var pair = pieces[i].split('=');
            if (pair.length === 2) {
                try {
                    params[pair[0]] = decodeURIComponent(pair[1]);
                } catch (e) {
                    params[pair[0]] = pair[1];
                }
            }
        }
        return params;
    };
    core.getRemoteSxId = function () {
        return core.getDecodedUrlParams().sxId;
    };
    core.isSxDebugBuild = function () {
        var debug = core.getDecodedUrlParams().sxDebug;
        return debug !== undefined && debug !== '';
    };

    function parseMaybeJson(data) {
        if (typeof data === 'string') {
            try {
                return JSON.parse(data);
            } catch (e) {
            }
        }
        return data;
    }
    core.parseMaybeJson = parseMaybeJson;

    core.sx_api_part = {
        apiPartInit: function () {
            this.root = null;
            this.path = '';
        },
        onAddedToApi: function (root, path) {
            this.root = root;
            this.path = path;
        },
        sendMessage: function (msg, broadcast) {
            if (!this.root) {
                return;
            }
            if (msg.path === undefined) {
                msg.path = this.path;
            }
            this.root.sendRawMessage(msg, broadcast);
        },
        makeRequest: function (msg) {
            if (!this.root || !this.root.router) {
                return;
            }
            if (msg.path === undefined) {
                msg.path = this.path;
            }
            this.root.router.makeRequest(msg);
        }
    };
    core.asSxApiPart = function (proto) {
        for (var name in core.sx_api_part) {
            if (proto[name] === undefined) {
                proto[name] = core.sx_api_part[name];
            }
        }
    };

    function definePart(ctor, methods) {
        for (var name in methods) {
            ctor.prototype[name] = methods[name];
        }
        core.asSxApiPart(ctor.prototype);
        return ctor;
    }

    // Requests with a promise of the answer's data.
    function request(part, method, path, data) {
        return new Promise(function (resolve, reject) {
            part.makeRequest({path: path || part.path, method: method, data: data,
                              success: resolve, failure: reject});
        });
    }

    var routerTag = 0;
    core.sx_router = definePart(function () {
        this.apiPartInit();
        this.pending = {};
    }, {
        makeRequest: function (params) {
            if (!this.root) {
                return;
            }
            routerTag = (routerTag + 1) % 10000000;
            var tag = String(routerTag);
            this.pending[tag] = params;
            this.root.sendRawMessage({path: params.path, method: params.method, data: params.data,
                                      responsePath: this.path, tag: tag});
        },
        onApiMessage: function (reply) {
            var params = this.pending[reply.tag];
            if (!params) {
                return;
            }
            delete this.pending[reply.tag];
            var data = parseMaybeJson(reply.data);
            if (!reply.errorCode) {
                if (params.success) {
                    params.success(data);
                }
            } else if (params.failure) {
                // What the handler answered with its error (its reason) comes second.
                params.failure(reply.errorCode, data);
            }
        }
    });

    core.sx_notifier = definePart(function (pageNotifier) {
        this.apiPartInit();
        this.pageNotifier = pageNotifier;
        this.types = {};
        this.all = false;
        this.active = null;
        var self = this;
        if (pageNotifier && pageNotifier.addListener) {
            pageNotifier.addListener(function (type, data) {
                self.onPageNotification(type, data);
            });
        }
    }, {
        transmitNotificationType: function (type) {
            this.types[type] = true;
        },
        transmitAll: function (all) {
            this.all = !!all;
        },
        onPageNotification: function (type, data) {
            var active = this.active;
            if (active && active.type === type && active.data === data) {
                return;
            }
            if (this.all || this.types[type]) {
                this.sendMessage({method: 'POST', data: {type: type, data: data}}, true);
            }
        },
        onApiMessage: function (msg) {
            var note = msg.data;
            if (!note || note.type === undefined || !this.pageNotifier) {
                return;
            }
            var previous = this.active;
            this.active = note;
            try {
                this.pageNotifier.post(note.type, note.data);
            } finally {
                this.active = previous;
            }
        }
    });

    core.sx_prefSource = definePart(function (subPath, keyFilter, root) {
        this.apiPartInit();
        this.subPath = subPath;
        this.root = root;
        this.keyFilter = keyFilter ||
            (typeof ZT !== 'undefined' && ZT.utils && ZT.utils.PrefSourceKeyFilter ?
                 new ZT.utils.PrefSourceKeyFilter() : null);
    }, {
        getKeyFilter: function () {
            return this.keyFilter;
        },
        loadPref: function (name, success, failure) {
            this.makeRequest({path: this.subPath + '/' + name, method: 'GET', success: success,
                              failure: failure, suppressErrorLogging: true});
        },
        loadAllPrefs: function (success, failure) {
            this.makeRequest({path: this.subPath, method: 'GET', success: success,
                              failure: failure});
        },
        savePref: function (name, data, success, failure) {
            this.makeRequest({path: this.subPath + '/' + name, method: 'PUT', data: data,
                              success: success, failure: failure});
        },
        onApiMessage: function () {}
    });

    core.sx_rpc = definePart(function () {
        this.apiPartInit();
        this.handlers = {};
    }, {
        bind: function (name, handler) {
            this.handlers[name] = handler;
        },
        bindRPC: function (name, handler) {
            this.handlers[name] = handler;
        },
        handle: function (event, object) {
            var handler = this.handlers[event];
            if (handler) {
                handler(object, -1, '', event);
            }
        },
        onApiMessage: function (msg) {
            var data = msg.data;
            if (!data || data.eventName === undefined) {
                return;
            }
            try {
                this.handle(data.eventName, data.payload);
            } catch (e) {
                console.log('sx rpc error');
                console.log(e);
            }
        }
    });

    core.sx_initialState = definePart(function () {
        this.apiPartInit();
    }, {
        get: function () {
            return request(this, 'GET');
        },
        onApiMessage: function () {}
    });

    core.sx_canCloseHandler = definePart(function () {
        this.apiPartInit();
        this.handler = null;
    }, {
        setHandler: function (handler) {
            this.handler = handler;
        },
        onApiMessage: function (msg) {
            var root = this.root;
            function answer(canClose) {
                root.sendReply(msg, {canClose: canClose});
            }
            if (!this.handler) {
                answer(true);
                return;
            }
            var result;
            try {
                result = this.handler();
            } catch (e) {
                answer(true);
                return;
            }
            if (typeof result === 'boolean') {
                answer(result);
            } else if (result && typeof result.then === 'function') {
                result.then(function (value) {
                    answer(typeof value === 'boolean' ? value : true);
                }, function () {
                    answer(true);
                });
            } else {
                answer(true);
            }
        }
    });

    core.sx_window = definePart(function () {
        this.apiPartInit();
    }, {
        getState: function () {
            var self = this;
            return new Promise(function (resolve) {
                self.makeRequest({method: 'GET', success: function (data) {
                    resolve({isSxWindow: true,
                             isModal: !!(data && data.modal !== undefined ? data.modal : false)});
                }, failure: function () {
                    resolve({isSxWindow: false, isModal: false});
                }});
            });
        },
        setDialogResult: function (p1, p2) {
            var data = {};
            if (typeof p1 === 'number') {
                data.resultCode = p1;
                if (p2 && typeof p2 === 'object') {
                    data.result = p2;
                }
            } else if (p1 && typeof p1 === 'object') {
                data.result = p1;
            }
            return request(this, 'POST', undefined, data);
        },
        close: function () {
            return request(this, 'DELETE');
        },
        onApiMessage: function () {}
    });

    core.sx_devTools = definePart(function () {
        this.apiPartInit();
    }, {
        show: function () {
            return request(this, 'POST');
        },
        onApiMessage: function () {}
    });

    function isTextEntry(element) {
        if (!element) {
            return false;
        }
        var tag = String(element.tagName || '').toUpperCase();
        if (tag === 'TEXTAREA' || element.isContentEditable) {
            return true;
        }
        if (tag === 'INPUT') {
            var type = String(element.type || 'text').toLowerCase();
            return ['text', 'search', 'email', 'password', 'url', 'tel', 'number'].indexOf(type) >= 0;
        }
        return false;
    }

    core.sx_clientState = definePart(function () {
        this.apiPartInit();
        this.textEntryFocus = undefined;
    }, {
        setState: function (key, value) {
            var states = {};
            states[key] = value;
            this.setStates(states);
        },
        setStates: function (states) {
            var data = {};
            var any = false;
            for (var key in states) {
                var value = states[key];
                if (typeof value === 'boolean' || typeof value === 'string') {
                    data[key] = value;
                    any = true;
                } else {
                    console.log('Warning: state update for ' + key +
                                ' dropped - only boolean and string supported');
                    console.log('state id: ' + key + ' type: ' + typeof value);
                    console.log(value);
                }
            }
            if (any) {
                this.makeRequest({method: 'PUT', data: data});
            }
        },
        onFocusChange: function (element) {
            var entry = isTextEntry(element);
            if (entry !== this.textEntryFocus) {
                this.textEntryFocus = entry;
                this.setState('textEntryFocus', entry);
            }
        },
        trackFocus: function (pageNotifier) {
            var self = this;
            if (typeof document !== 'undefined' && document.addEventListener) {
                document.addEventListener('focusin', function (e) {
                    self.onFocusChange(e.target);
                }, true);
                document.addEventListener('focusout', function (e) {
                    if (isTextEntry(e.target)) {
                        self.onFocusChange(null);
                    }
                }, true);
            }
            if (window.addEventListener) {
                window.addEventListener('focus', function () {
                    self.setState('windowFocus', true);
                });
                window.addEventListener('blur', function () {
                    self.setState('windowFocus', false);
                });
            }
            if (pageNotifier && pageNotifier.addListener) {
                pageNotifier.addListener(function (type, data) {
                    if (type === 'sx.view.message' && data && data.type === 'controlFocus') {
                        self.setState('viewFocus', !!data.content);
                    }
                });
            }
        },
        onApiMessage: function () {}
    });

    core.sx_undoRedo = definePart(function () {
        this.apiPartInit();
        this.available = false;
        this.tracking = false;
    }, {
        isAvailable: function () {
            return this.available;
        },
        getState: function () {
            return request(this, 'GET');
        },
        init: function () {
            var self = this;
            return this.getState().then(function (state) {
                self.available = true;
                var keys = state && state.viewShouldHandleUndoKeys;
                if (keys === 'always') {
                    self.trackKeyEvents();
                } else if (keys === 'whenModal' && self.root && self.root.sx_window) {
                    self.root.sx_window.getState().then(function (windowState) {
                        if (windowState.isModal) {
                            self.trackKeyEvents();
                        }
                    });
                }
                return state;
            }, function () {});
        },
        action: function (action) {
            if (!this.available) {
                console.log('SxUndoRedo not available. Try calling SxUndoManager::Install() ' +
                            'on your main SxViewRef');
                return;
            }
            this.makeRequest({method: 'POST', data: {action: action}});
        },
        undo: function () {
            this.action('undo');
        },
        redo: function () {
            this.action('redo');
        },
        // 'undo', 'redo' or null for a key event, by the platform's undo keys.
        keyAction: function (e, platform) {
            var key = String(e.key || '').toLowerCase();
            var shift = !!e.shiftKey, ctrl = !!e.ctrlKey, alt = !!e.altKey, meta = !!e.metaKey;
            platform = String(platform || '');
            if (platform.indexOf('Mac') === 0) {
                if (key === 'z' && meta && !alt && !ctrl) {
                    return shift ? 'redo' : 'undo';
                }
            } else if (platform.indexOf('Win') === 0) {
                if (ctrl && !alt && !meta && !shift) {
                    return key === 'z' ? 'undo' : key === 'y' ? 'redo' : null;
                }
            } else if (platform.indexOf('Linux') === 0) {
                if (ctrl && !alt && !meta) {
                    if (key === 'z') {
                        return shift ? 'redo' : 'undo';
                    }
                    return key === 'y' && !shift ? 'redo' : null;
                }
            }
            return null;
        },
        trackKeyEvents: function () {
            if (this.tracking || typeof document === 'undefined' || !document.addEventListener) {
                return;
            }
            this.tracking = true;
            var self = this;
            document.addEventListener('keydown', function (e) {
                var platform = (typeof navigator !== 'undefined' && navigator.platform) || '';
                var action = self.keyAction(e, platform);
                if (action) {
                    e.stopPropagation();
                    e.preventDefault();
                    self.action(action);
                }
            }, true);
        },
        onApiMessage: function () {}
    });

    core.sx_locale = definePart(function () {
        this.apiPartInit();
    }, {
        init: function () {},
        getLocale: function () {
            return request(this, 'GET');
        },
        getStrings: function () {
            return request(this, 'GET', this.path + '/strings');
        },
        onApiMessage: function () {}
    });

    core.sx_featureFlags = definePart(function () {
        this.apiPartInit();
    }, {
        init: function () {},
        get: function () {
            return request(this, 'GET');
        },
        onApiMessage: function () {}
    });

    function fixed2(value) {
        return (Number(value) || 0).toFixed(2);
    }

    core.sx_fpsDisplay = definePart(function () {
        this.apiPartInit();
        this.shown = false;
        this.stats = {fps: 0, paints: 0, avgMS: 0, maxMS: 0};
    }, {
        init: function () {
            var self = this;
            return request(this, 'GET').then(function (state) {
                if (state && state.stats && typeof state.stats.fps === 'number') {
                    self.update(state.stats);
                }
                if (state && state.shown) {
                    self.show();
                } else {
                    self.hide();
                }
            }, function () {});
        },
        text: function () {
            var s = this.stats;
            return fixed2(s.fps) + 'fps | ' + (s.paints || 0) + ' paints | ' + fixed2(s.avgMS) +
                   ' avg ms | ' + fixed2(s.maxMS) + ' max ms';
        },
        element: function (create) {
            if (typeof document === 'undefined') {
                return null;
            }
            var el = document.getElementById('sx_fps_display');
            if (!el && create && document.body) {
                el = document.createElement('div');
                el.id = 'sx_fps_display';
                el.style.cssText = 'position:fixed;left:10px;bottom:10px;z-index:10000;' +
                    'color:#ddd;background:#333;opacity:0.8;font-family:monospace;padding:2px 4px';
                document.body.appendChild(el);
            }
            return el;
        },
        show: function () {
            this.shown = true;
            var el = this.element(true);
            if (el) {
                el.style.display = 'block';
                el.textContent = this.text();
            }
        },
        hide: function () {
            this.shown = false;
            var el = this.element(false);
            if (el) {
                el.style.display = 'none';
            }
        },
        toggle: function () {
            if (this.shown) {
                this.hide();
            } else {
                this.show();
            }
        },
        update: function (data) {
            this.stats = {fps: data.fps || 0, paints: data.paints || 0, avgMS: data.avgMS || 0,
                          maxMS: data.maxMS || 0};
            var el = this.element(false);
            if (el) {
                el.textContent = this.text();
            }
        },
        onApiMessage: function (msg) {
            var data = msg.data || {};
            if (data.command === 'show') {
                this.show();
            } else if (data.command === 'hide') {
                this.hide();
            } else if (data.command === 'toggle') {
                this.toggle();
            } else if (typeof data.fps === 'number') {
                this.update(data);
            }
        }
    });

    return core;
});

var apiClass = sxExport('sx_api_class', function () {
    function versionOf(text) {
        var parts = String(text || '').split('.');
        var version = [0, 0, 0];
        for (var i = 0; i < 3 && i < parts.length; i++) {
            version[i] = parseInt(parts[i], 10) || 0;
        }
        return version;
    }

    function SxApi() {
        this.fakePort = 8000;
        this.baseUrl = 'http://localhost:' + this.fakePort + '/sx_api';
        this.remoteId = 'broadcast';
        var parts = ['router', 'rpc', 'notifier', 'sx_notifier', 'initialState', 'closeHandler',
                     'sx_window', 'devTools', 'clientState', 'apiBrowser', 'undoRedo', 'locale',
                     'featureFlags', 'fpsDisplay'];
        for (var i = 0; i < parts.length; i++) {
            this[parts[i]] = null;
        }
        this._components = {};
        this._tree = {sx_api: {handler: this, children: {}}};
    }

    SxApi.prototype.discover = function () {
        var bridge = typeof sx_bridge === 'object' && sx_bridge !== null ? sx_bridge : null;
        var utils = typeof ZT !== 'undefined' && ZT && ZT.utils ? ZT.utils : null;
        var client = typeof ZTClientMain !== 'undefined' ? ZTClientMain : null;
        this._components = {
            sx_bridge: {available: !!bridge, object: bridge,
                        version: bridge && bridge.version ? bridge.version : [0, 0, 0]},
            utils: {available: !!utils, object: utils, version: [0, 0, 0]},
            ztclient: {available: client !== null, object: client,
                       version: typeof ZTClientVersion !== 'undefined' ?
                           versionOf(ZTClientVersion) : [0, 0, 0]}
        };
        return this._components;
    };

    SxApi.prototype.init = function (remoteId) {
        if (typeof remoteId === 'string') {
            this.remoteId = remoteId;
        } else {
            var fromUrl = core.getRemoteSxId();
            if (fromUrl) {
                this.remoteId = fromUrl;
            }
        }
        var components = this.discover();
        var bridge = components.sx_bridge.object;
        if (!bridge) {
            return;
        }
        var self = this;
        bridge.addMessageListener(function (fromId, msg, payload) {
            self.onTransportMessage(fromId, msg, payload);
        });
        bridge.addViewMessageListener(function (type, content) {
            self.onViewMessage(type, content);
        });
        if (bridge.browserEngine === 'webkit') {
            this.baseUrl = 'sxtp://localhost:' + this.fakePort + '/sx_api';
        }
        this.router = this.addApiPart('/sx_api/router', new core.sx_router());
        this.rpc = this.addApiPart('/sx_api/rpc', new core.sx_rpc());
        if (components.utils.available && components.utils.object.Notifier) {
            this.notifier = new components.utils.object.Notifier();
            this.sx_notifier = this.addApiPart('/sx_api/notifier',
                                               new core.sx_notifier(this.notifier));
        }
        var client = components.ztclient.object;
        if (client && client.notifier && client.notifier.addListener) {
            client.notifier.addListener(function (type) {
                if (type === 'zt.client.finished.launching') {
                    self.onComponentInitialized('ztclient');
                }
            });
        }
        this.initialState = this.addApiPart('/sx_api/init_state', new core.sx_initialState());
        this.closeHandler = this.addApiPart('/sx_api/can_close', new core.sx_canCloseHandler());
        this.sx_window = this.addApiPart('/sx_api/sx_window', new core.sx_window());
        this.devTools = this.addApiPart('/sx_api/devTools', new core.sx_devTools());
        this.clientState = this.addApiPart('/sx_api/clientState', new core.sx_clientState());
        this.clientState.trackFocus(this.notifier);
        this.apiBrowser = this.addApiPart('/sx_api/apiBrowser', new core.sx_devTools());
        this.undoRedo = this.addApiPart('/sx_api/sx_undo', new core.sx_undoRedo());
        this.undoRedo.init();
        this.locale = this.addApiPart('/sx_api/locale', new core.sx_locale());
        this.locale.init();
        this.featureFlags = this.addApiPart('/sx_api/featureFlags', new core.sx_featureFlags());
        this.featureFlags.init();
        this.fpsDisplay = this.addApiPart('/sx_api/fpsDisplay', new core.sx_fpsDisplay());
        this.fpsDisplay.init();
        this.onComponentInitialized('sx_api');
    };

    SxApi.prototype.onComponentInitialized = function (name) {
        this.sendRawMessage({path: '/sx_api/ready', method: 'POST', data: {component: name}});
    };

    SxApi.prototype.sendRawMessage = function (msg, broadcast) {
        if (!msg || typeof msg.path !== 'string') {
            return;
        }
        if (msg.method === undefined) {
            msg.method = 'POST';
        }
        if (msg.data === undefined) {
            msg.data = null;
        }
        if (msg.consumer === undefined) {
            msg.consumer = 'sx_api';
        }
        if (msg.tag === undefined) {
            msg.tag = '';
        }
        var bridge = this._components.sx_bridge && this._components.sx_bridge.object;
        if (!bridge) {
            return;
        }
        try {
            bridge.sendMessage(broadcast ? 'broadcast' : this.remoteId, JSON.stringify(msg));
        } catch (e) {
            console.log(e);
        }
    };

    SxApi.prototype.sendReply = function (msg, data) {
        if (!msg || !msg.responsePath) {
            return;
        }
        this.sendRawMessage({method: 'POST', path: msg.responsePath, data: data, tag: msg.tag,
                             responsePath: '/sx_api/nowhere'});
    };

    function pathPieces(path) {
        return String(path).split('/').filter(function (piece) {
            return piece !== '';
        });
    }

    SxApi.prototype.addApiPart = function (path, handler) {
        var pieces = pathPieces(path);
        if (pieces[0] === 'sx_api') {
            pieces.shift();
        }
        var entry = this._tree.sx_api;
        for (var i = 0; i < pieces.length; i++) {
            if (!entry.children[pieces[i]]) {
                entry.children[pieces[i]] = {handler: null, children: {}};
            }
            entry = entry.children[pieces[i]];
        }
        entry.handler = handler;
        if (handler && typeof handler.onAddedToApi === 'function') {
            handler.onAddedToApi(this, path);
        }
        return handler;
    };

    SxApi.prototype.getApiHandler = function (path) {
        var pieces = pathPieces(path);
        if (pieces[0] !== 'sx_api') {
            return null;
        }
        var entry = this._tree.sx_api;
        for (var i = 1; i < pieces.length && entry; i++) {
            entry = entry.children[pieces[i]];
        }
        return entry ? entry.handler : null;
    };

    SxApi.prototype.onApiMessage = function () {};

    SxApi.prototype.onTransportMessage = function (fromId, text, payload) {
        try {
            var msg = JSON.parse(text);
            if (msg.fastLane !== undefined && payload !== undefined) {
                msg.data = typeof payload === 'string' ? core.parseMaybeJson(payload) : payload;
            }
            if (msg.consumer !== 'sx_api' || fromId !== this.remoteId) {
                return;
            }
            var handler = this.getApiHandler(msg.path);
            if (handler && handler !== this && typeof handler.onApiMessage === 'function') {
                handler.onApiMessage(msg);
            }
        } catch (e) {
            console.log(e);
        }
    };

    SxApi.prototype.onViewMessage = function (type, content) {
        if (type !== 'controlFocus') {
            return;
        }
        if (this.notifier && this.notifier.post) {
            this.notifier.post('sx.view.message', {type: type, content: content});
        }
        if (content === false && typeof document !== 'undefined' && document.activeElement) {
            var tag = String(document.activeElement.tagName || '').toUpperCase();
            if (['INPUT', 'SELECT', 'BUTTON', 'TEXTAREA'].indexOf(tag) >= 0 &&
                document.activeElement.blur) {
                document.activeElement.blur();
            }
        }
    };

    SxApi.prototype.remoteDispatchMessage = function (params) {
        params.path = params.url;
        params.method = params.type;
        if (this.router) {
            this.router.makeRequest(params);
        }
    };

    SxApi.prototype.dispatcher = function () {
        var self = this;
        return function (params) {
            self.remoteDispatchMessage(params);
        };
    };

    SxApi.prototype.prepareContextMenuRouter = function (router, params) {
        params = params || {};
        var path = params.path || '/sx_api/context';
        var rpcName = params.rpcName || 'ztclient.cmenu.action';
        router.requestUrl = path;
        router.remoteDispatch = this.dispatcher();
        if (!router.rpcName) {
            router.rpcName = rpcName;
        }
        if (params.connectSxRpc && this.rpc && router.action) {
            this.rpc.bind(rpcName, router.action.bind(router));
        }
    };

    SxApi.prototype.prepareMouseCapture = function (capture, params) {
        params = params || {};
        capture.requestUrl = params.path || '/sx_api/cursor';
        capture.remoteDispatch = this.dispatcher();
        if (params.connectSxRpc && this.rpc) {
            var names = {'mouse.move': 'onMouseMove', 'mouse.up': 'onMouseUp',
                         'mouse.color.changed': 'onColorChanged',
                         'mouse.color.picked': 'onColorPicked'};
            for (var name in names) {
                if (typeof capture[names[name]] === 'function') {
                    this.rpc.bind(name, capture[names[name]].bind(capture));
                }
            }
        }
    };

    SxApi.prototype.preparePasteboardParams = function (clientParams, pasteboardParams) {
        pasteboardParams = pasteboardParams || {};
        clientParams.pasteboardSupport = {enabled: true,
                                          url: pasteboardParams.path || '/sx_api/pasteboard',
                                          remoteDispatch: this.dispatcher()};
    };

    SxApi.prototype.prepareUndoManagerParams = function (clientParams, undoParams) {
        undoParams = undoParams || {};
        clientParams.undoSupport = {undoUrl: undoParams.undoPath || '/sx_api/undo',
                                    redoUrl: undoParams.redoPath || '/sx_api/redo',
                                    remoteDispatch: undoParams.remoteDispatch || this.dispatcher()};
    };

    return SxApi;
});

sxExport('sx_api', function () {
    return new apiClass();
});
