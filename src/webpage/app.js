// The second screen: what the window shows of the show (players, the countdown to the post, ON AIR,
// the studio link, the pads), live from the control API's WebSocket, and with the control token
// the pads, Stop all and the players' buttons.
//
// Times are counted on in the browser from the last position the program told, once per frame,
// and set right when a new position differs by more than a small step; so they run smoothly
// between the messages (at most four a second) and never wander from the window's.
//
// The token lives in this browser's local storage only; it goes to the server in a header or in
// the WebSocket's first message, never in an address.
'use strict';

(function () {
    const kTokenKey = 'vopa.secondScreen.token';
    const kConfirmKey = 'vopa.secondScreen.confirmPlayers';
    const kLanguageKey = 'vopa.secondScreen.language';
    // A told position this close to the counted one leaves the count alone: no jitter of a
    // second's digit from the messages' own timing.
    const kResyncMs = 80;
    const kFlashMs = 250;        // the window's common flash phase
    const kDeckWarningMs = 10000; // a player's last ten seconds
    const kPadWarningMs = 3000;   // a pad's last three seconds
    const kRetryFirstMs = 1000;
    const kRetryMaxMs = 10000;
    const kNoticeMs = 8000;      // as long as the window's status bar keeps a message

    // The players' colours of the window in a dark style, by player.
    const kDeckColours = ['#2f7fd0', '#93c6f0', '#b87800'];

    const kTexts = {
        nl: {
            skip: 'Naar de inhoud', signInTitle: 'Aanmelden bij VOPA-Live', tokenLabel: 'Token',
            tokenHint: 'De token staat in VOPA-Live onder Instellingen, tab Bediening.',
            signIn: 'Aanmelden', signOut: 'Afmelden', emptyToken: 'Vul een token in.',
            checking: 'Token controleren…', connecting: 'Verbinden…', connected: 'Verbonden',
            lost: 'Verbinding met VOPA-Live verbroken; opnieuw verbinden…',
            unreachable: 'VOPA-Live is niet bereikbaar.', badAnswer: 'VOPA-Live gaf een onverwacht antwoord (%1).',
            onAir: 'On air', offAir: 'Niet on air', linkUp: 'Studiolink: verbonden', linkDown: 'Studiolink: niet verbonden',
            postTitle: 'Aftellen naar het vaste punt', countdownLabel: '%1 over %2', countdownMinute: '%1 tot %2',
            over: '%1 te lang', short: '%1 te kort', onTime: 'precies op tijd',
            playersTitle: 'Spelers', player: 'Speler %1', remaining: 'Resterend', elapsed: 'Verstreken',
            empty: 'Leeg', loading: 'Laden', ready: 'Klaar', playing: 'Speelt', paused: 'Gepauzeerd',
            progress: 'Voortgang speler %1',
            play: 'Start', pause: 'Pauze', stop: 'Stop',
            playName: 'Speler %1 starten', pauseName: 'Speler %1 pauzeren', stopName: 'Speler %1 stoppen',
            playAsk: 'Speler %1 starten?', pauseAsk: 'Speler %1 pauzeren?', stopAsk: 'Speler %1 stoppen?',
            yes: 'Ja', no: 'Nee', padsTitle: 'Jinglepalet', padsOf: 'Jinglepalet: %1', pad: 'Pad %1',
            padEmpty: 'leeg', padPlaying: 'speelt', stopAll: 'Alles stoppen', optionsTitle: 'Opties',
            confirmOption: 'Vragen voor een speler start, pauzeert of stopt',
            watchOnly: 'Alleen kijken: met deze token is niets te bedienen.',
            commandFailed: 'De opdracht is niet uitgevoerd (%1).'
        },
        fr: {
            skip: 'Aller au contenu', signInTitle: 'Connexion à VOPA-Live', tokenLabel: 'Jeton',
            tokenHint: 'Le jeton se trouve dans VOPA-Live, Paramètres, onglet Pilotage.',
            signIn: 'Se connecter', signOut: 'Se déconnecter', emptyToken: 'Saisissez un jeton.',
            checking: 'Vérification du jeton…', connecting: 'Connexion…', connected: 'Connecté',
            lost: 'Connexion à VOPA-Live perdue ; reconnexion…',
            unreachable: 'VOPA-Live est injoignable.', badAnswer: 'VOPA-Live a donné une réponse inattendue (%1).',
            onAir: 'À l\'antenne', offAir: 'Hors antenne', linkUp: 'Liaison studio : connectée',
            linkDown: 'Liaison studio : non connectée',
            postTitle: 'Compte à rebours jusqu\'à l\'échéance', countdownLabel: '%1 dans %2', countdownMinute: '%1 jusqu\'à %2',
            over: '%1 de trop', short: '%1 manquant', onTime: 'pile à l\'heure',
            playersTitle: 'Lecteurs', player: 'Lecteur %1', remaining: 'Restant', elapsed: 'Écoulé',
            empty: 'Vide', loading: 'Chargement', ready: 'Prêt', playing: 'Lecture', paused: 'En pause',
            progress: 'Progression du lecteur %1',
            play: 'Lecture', pause: 'Pause', stop: 'Arrêt',
            playName: 'Lancer le lecteur %1', pauseName: 'Mettre le lecteur %1 en pause', stopName: 'Arrêter le lecteur %1',
            playAsk: 'Lancer le lecteur %1 ?', pauseAsk: 'Mettre le lecteur %1 en pause ?', stopAsk: 'Arrêter le lecteur %1 ?',
            yes: 'Oui', no: 'Non', padsTitle: 'Palette de jingles', padsOf: 'Palette de jingles : %1', pad: 'Pad %1',
            padEmpty: 'vide', padPlaying: 'en lecture', stopAll: 'Tout arrêter', optionsTitle: 'Options',
            confirmOption: 'Demander avant de lancer, mettre en pause ou arrêter un lecteur',
            watchOnly: 'Consultation seule : ce jeton ne permet aucune commande.',
            commandFailed: 'La commande n\'a pas été exécutée (%1).'
        },
        en: {
            skip: 'Skip to content', signInTitle: 'Sign in to VOPA-Live', tokenLabel: 'Token',
            tokenHint: 'The token is in VOPA-Live under Settings, tab Control.',
            signIn: 'Sign in', signOut: 'Sign out', emptyToken: 'Enter a token.',
            checking: 'Checking the token…', connecting: 'Connecting…', connected: 'Connected',
            lost: 'Connection to VOPA-Live lost; reconnecting…',
            unreachable: 'VOPA-Live cannot be reached.', badAnswer: 'VOPA-Live gave an unexpected answer (%1).',
            onAir: 'On air', offAir: 'Off air', linkUp: 'Studio link: connected', linkDown: 'Studio link: not connected',
            postTitle: 'Countdown to the post', countdownLabel: '%1 in %2', countdownMinute: '%1 to %2',
            over: '%1 over', short: '%1 short', onTime: 'right on time',
            playersTitle: 'Players', player: 'Player %1', remaining: 'Remaining', elapsed: 'Elapsed',
            empty: 'Empty', loading: 'Loading', ready: 'Ready', playing: 'Playing', paused: 'Paused',
            progress: 'Progress of player %1',
            play: 'Play', pause: 'Pause', stop: 'Stop',
            playName: 'Play player %1', pauseName: 'Pause player %1', stopName: 'Stop player %1',
            playAsk: 'Play player %1?', pauseAsk: 'Pause player %1?', stopAsk: 'Stop player %1?',
            yes: 'Yes', no: 'No', padsTitle: 'Jingle palette', padsOf: 'Jingle palette: %1', pad: 'Pad %1',
            padEmpty: 'empty', padPlaying: 'playing', stopAll: 'Stop all', optionsTitle: 'Options',
            confirmOption: 'Ask before a player plays, pauses or stops',
            watchOnly: 'Watch only: this token cannot control anything.',
            commandFailed: 'The command was not carried out (%1).'
        },
        de: {
            skip: 'Zum Inhalt', signInTitle: 'Bei VOPA-Live anmelden', tokenLabel: 'Token',
            tokenHint: 'Das Token steht in VOPA-Live unter Einstellungen, Registerkarte Steuerung.',
            signIn: 'Anmelden', signOut: 'Abmelden', emptyToken: 'Bitte ein Token eingeben.',
            checking: 'Token wird geprüft…', connecting: 'Verbinden…', connected: 'Verbunden',
            lost: 'Verbindung zu VOPA-Live verloren; neuer Versuch…',
            unreachable: 'VOPA-Live ist nicht erreichbar.', badAnswer: 'VOPA-Live gab eine unerwartete Antwort (%1).',
            onAir: 'On Air', offAir: 'Nicht on Air', linkUp: 'Studio-Verbindung: verbunden',
            linkDown: 'Studio-Verbindung: nicht verbunden',
            postTitle: 'Countdown bis zum Termin', countdownLabel: '%1 in %2', countdownMinute: '%1 bis %2',
            over: '%1 zu lang', short: '%1 zu kurz', onTime: 'genau pünktlich',
            playersTitle: 'Player', player: 'Player %1', remaining: 'Restzeit', elapsed: 'Gespielt',
            empty: 'Leer', loading: 'Lädt', ready: 'Bereit', playing: 'Spielt', paused: 'Pausiert',
            progress: 'Fortschritt von Player %1',
            play: 'Start', pause: 'Pause', stop: 'Stopp',
            playName: 'Player %1 starten', pauseName: 'Player %1 pausieren', stopName: 'Player %1 stoppen',
            playAsk: 'Player %1 starten?', pauseAsk: 'Player %1 pausieren?', stopAsk: 'Player %1 stoppen?',
            yes: 'Ja', no: 'Nein', padsTitle: 'Jingle-Palette', padsOf: 'Jingle-Palette: %1', pad: 'Pad %1',
            padEmpty: 'leer', padPlaying: 'spielt', stopAll: 'Alle stoppen', optionsTitle: 'Optionen',
            confirmOption: 'Vor Start, Pause oder Stopp eines Players fragen',
            watchOnly: 'Nur ansehen: Mit diesem Token lässt sich nichts steuern.',
            commandFailed: 'Der Befehl wurde nicht ausgeführt (%1).'
        }
    };

    // ---- Language -------------------------------------------------------------------------------

    function PickLanguage(ACandidates) {
        for (const candidate of ACandidates) {
            const code = String(candidate || '').slice(0, 2).toLowerCase();
            if (Object.prototype.hasOwnProperty.call(kTexts, code))
                return code;
        }
        return 'nl'; // the program's own default
    }

    let FLanguage = PickLanguage([Stored(kLanguageKey), ...(navigator.languages || [navigator.language])]);

    function T(AKey, ...AArgs) {
        let text = kTexts[FLanguage][AKey];
        if (text === undefined)
            text = kTexts.en[AKey] || AKey;
        AArgs.forEach((arg, i) => { text = text.split('%' + (i + 1)).join(String(arg)); });
        return text;
    }

    // The program's interface language, once the server says which (the state may carry it).
    function SetLanguage(ACode) {
        const code = PickLanguage([ACode]);
        if (!ACode || code === FLanguage)
            return;
        FLanguage = code;
        Store(kLanguageKey, code);
        ApplyLanguage();
    }

    function ApplyLanguage() {
        document.documentElement.lang = FLanguage;
        for (const element of document.querySelectorAll('[data-text]'))
            element.textContent = T(element.dataset.text);
        document.title = 'VOPA-Live';
        ShowOnAir();
        ShowLink();
        ShowConnection();
        if (FState)
            BuildShow();
    }

    // ---- Storage (a browser that refuses storage still works for this visit) ----------------------

    function Stored(AKey) {
        try { return window.localStorage.getItem(AKey); } catch (e) { return null; }
    }
    function Store(AKey, AValue) {
        try {
            if (AValue === null)
                window.localStorage.removeItem(AKey);
            else
                window.localStorage.setItem(AKey, AValue);
        } catch (e) { /* private mode: kept for this visit only */ }
    }

    // ---- Elements ---------------------------------------------------------------------------------

    const $ = (AId) => document.getElementById(AId);
    const elSignin = $('signin'), elForm = $('signin-form'), elToken = $('token');
    const elSigninMessage = $('signin-message'), elSigninButton = $('signin-button');
    const elShow = $('show'), elSignout = $('signout'), elConnection = $('connection');
    const elOnAir = $('onair'), elOnAirText = $('onair-text'), elLink = $('link');
    const elCountdown = $('countdown'), elBacktime = $('backtime');
    const elPlayerList = $('player-list'), elPadGrid = $('pad-grid'), elPadsTitle = $('pads-title');
    const elStopAll = $('stop-all'), elOptions = $('options'), elConfirm = $('confirm-players');
    const elWatchNote = $('watch-note'), elNotice = $('notice');
    const elDialog = $('confirm-dialog'), elQuestion = $('confirm-question');

    // ---- What the page knows ----------------------------------------------------------------------

    let FToken = '';
    let FAccess = 'watch';       // 'control' only when the server says so
    let FState = null;           // the last whole state, kept up to date by the change events
    let FSocket = null;
    let FGeneration = 0;         // a socket or a sign-in of an older generation is ignored
    let FConnection = '';        // '', 'connecting', 'connected', 'lost'
    let FRetryMs = kRetryFirstMs;
    let FRetryTimer = 0;
    let FNoticeTimer = 0;
    let FFrame = 0;
    let FShownPlayers = '';      // the player numbers the cards were built for
    let FShownPads = '';         // the pads' numbers, names, colours and access they were built for

    // Counted times: each holds the values last told and the moment they were taken over.
    const FPlayerClocks = new Map(); // number -> {elapsed, remaining, intro, at, rate, running}
    const FPadClocks = new Map();    // number -> {remaining, at, running}
    let FPostClock = null;           // {toPost, backtime, at, playersRunning}
    const FPlayerViews = new Map();  // number -> elements and the texts last written
    const FPadViews = new Map();

    function Number0(AValue) {
        const n = Number(AValue);
        return Number.isFinite(n) ? n : 0;
    }

    // ---- Time texts (as the window writes them) ---------------------------------------------------

    function Two(AValue) { return AValue < 10 ? '0' + AValue : String(AValue); }

    // "mm:ss", seconds rounded up, as the players show them.
    function DeckTime(AMs) {
        const seconds = AMs <= 0 ? 0 : Math.ceil(AMs / 1000);
        return Two(Math.floor(seconds / 60)) + ':' + Two(seconds % 60);
    }
    // "mm:ss.hh", as the pads show them.
    function PadTime(AMs) {
        const ms = Math.max(0, Math.floor(AMs));
        return Two(Math.floor(ms / 60000) % 60) + ':' + Two(Math.floor(ms / 1000) % 60) + '.' +
            Two(Math.floor(ms / 10) % 100);
    }
    // "+0:42" over, "-1:15" short, whole seconds to the nearest.
    function BacktimeText(AOverMs) {
        const seconds = Math.round(AOverMs / 1000);
        const magnitude = Math.abs(seconds);
        const sign = seconds > 0 ? '+' : seconds < 0 ? '-' : '';
        return sign + Math.floor(magnitude / 60) + ':' + Two(magnitude % 60);
    }

    // ---- Colours ----------------------------------------------------------------------------------

    function ParseColour(AText) {
        const match = /^\s*#?([0-9a-fA-F]{6})\s*$/.exec(String(AText || ''));
        return match ? '#' + match[1].toLowerCase() : null;
    }
    function Luminance(AHex) {
        const channel = (i) => {
            const c = parseInt(AHex.substr(1 + 2 * i, 2), 16) / 255;
            return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(0) + 0.7152 * channel(1) + 0.0722 * channel(2);
    }
    // Black or white, whichever reads better: always at least 4.5 : 1.
    function TextOn(AHex) {
        const l = Luminance(AHex);
        return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? '#000000' : '#ffffff';
    }

    // ---- Notices ----------------------------------------------------------------------------------

    function Notice(AText) {
        elNotice.textContent = AText;
        clearTimeout(FNoticeTimer);
        FNoticeTimer = setTimeout(() => { elNotice.textContent = ''; }, kNoticeMs);
    }

    function SetConnection(AWhat) {
        FConnection = AWhat;
        ShowConnection();
    }
    function ShowConnection() {
        const texts = {connecting: T('connecting'), connected: T('connected'), lost: T('lost')};
        elConnection.textContent = texts[FConnection] || '';
        elConnection.dataset.lost = String(FConnection === 'lost');
        document.body.dataset.connection = FConnection;
    }

    // ---- Sign-in ----------------------------------------------------------------------------------

    function ShowSignIn(AMessage) {
        CloseSocket();
        FState = null;
        elShow.hidden = true;
        elSignout.hidden = true;
        elSignin.hidden = false;
        elSigninMessage.textContent = AMessage || '';
        elSigninButton.disabled = false;
        SetConnection('');
        StopFrames();
        elToken.focus();
    }

    // Asks the server whether the token opens the state (the answer to a wrong one says why, in
    // the program's language); only then is it kept and the WebSocket opened.
    async function SignIn(AToken, AFromForm) {
        const generation = ++FGeneration;
        clearTimeout(FRetryTimer);
        if (AFromForm) {
            elSigninMessage.textContent = T('checking');
            elSigninButton.disabled = true;
        }
        let response;
        try {
            response = await fetch('/api/v1/state', {
                headers: {'Authorization': 'Bearer ' + AToken},
                cache: 'no-store',
                credentials: 'omit'
            });
        } catch (e) {
            if (generation !== FGeneration)
                return;
            if (AFromForm) {
                ShowSignIn(T('unreachable'));
            } else {
                // A kept token: the program may be restarting; try again and say so meanwhile.
                Notice(T('unreachable'));
                Retry(AToken);
            }
            return;
        }
        if (generation !== FGeneration)
            return;
        let body = null;
        try { body = await response.json(); } catch (e) { body = null; }
        if (generation !== FGeneration)
            return;
        if (!response.ok) {
            const message = body && typeof body.message === 'string' && body.message
                ? body.message : T('badAnswer', response.status);
            if (response.status === 401) {
                // This token is no good (any more): forget it, say why.
                Store(kTokenKey, null);
                FToken = '';
                ShowSignIn(message);
            } else if (response.status === 429 || response.status >= 500) {
                if (AFromForm || !FState)
                    ShowSignIn(message);
                if (!AFromForm)
                    Retry(AToken);
            } else {
                ShowSignIn(message);
            }
            return;
        }
        FToken = AToken;
        Store(kTokenKey, AToken);
        elToken.value = '';
        elSigninMessage.textContent = '';
        elSigninButton.disabled = false;
        if (body && typeof body === 'object' && Array.isArray(body.players))
            TakeState(body, undefined);
        OpenSocket(generation);
    }

    function Retry(AToken) {
        clearTimeout(FRetryTimer);
        SetConnection(FState ? 'lost' : 'connecting');
        const wait = FRetryMs;
        FRetryMs = Math.min(kRetryMaxMs, FRetryMs * 2);
        FRetryTimer = setTimeout(() => SignIn(AToken, false), wait);
    }

    function SignOut() {
        FGeneration++;
        clearTimeout(FRetryTimer);
        Store(kTokenKey, null);
        FToken = '';
        ShowSignIn('');
    }

    // ---- WebSocket --------------------------------------------------------------------------------

    function CloseSocket() {
        if (FSocket) {
            const socket = FSocket;
            FSocket = null;
            socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
            try { socket.close(); } catch (e) { /* already closed */ }
        }
    }

    function OpenSocket(AGeneration) {
        CloseSocket();
        SetConnection(FState ? FConnection || 'connecting' : 'connecting');
        const scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
        let socket;
        try {
            socket = new WebSocket(scheme + window.location.host + '/api/v1/events');
        } catch (e) {
            Retry(FToken);
            return;
        }
        FSocket = socket;
        socket.onopen = () => {
            // Browsers cannot set a header on a WebSocket: the token is the first message.
            socket.send(JSON.stringify({token: FToken}));
        };
        socket.onmessage = (AEvent) => {
            if (AGeneration !== FGeneration || socket !== FSocket)
                return;
            let message;
            try { message = JSON.parse(AEvent.data); } catch (e) { return; }
            if (message && typeof message === 'object')
                Take(message);
        };
        socket.onclose = () => {
            if (AGeneration !== FGeneration || socket !== FSocket)
                return;
            FSocket = null;
            // The token may have been changed in the meantime: the new sign-in asks first.
            Retry(FToken);
        };
    }

    // ---- Messages ---------------------------------------------------------------------------------

    function Take(AMessage) {
        switch (AMessage.event) {
        case 'state':
            if (AMessage.state && typeof AMessage.state === 'object') {
                FRetryMs = kRetryFirstMs;
                SetConnection('connected');
                TakeState(AMessage.state, AMessage.access);
            }
            break;
        case 'player':
            if (FState && AMessage.player)
                ReplaceByNumber(FState.players, AMessage.player, TakePlayerClock);
            break;
        case 'pad':
            if (FState && AMessage.pad)
                ReplaceByNumber(FState.pads, AMessage.pad, TakePadClock);
            break;
        case 'post':
            if (FState) {
                FState.post = AMessage.post || FState.post;
                if ('backtime_ms' in AMessage)
                    FState.backtime_ms = AMessage.backtime_ms;
                TakePostClock();
            }
            break;
        case 'on_air':
            if (FState) {
                FState.on_air = !!AMessage.on_air;
                ShowOnAir();
            }
            break;
        case 'link':
            if (FState) {
                FState.link = AMessage.link || {};
                ShowLink();
            }
            break;
        case 'palette':
            if (FState) {
                FState.palette = AMessage.palette || {};
                if (Array.isArray(AMessage.pads)) {
                    FState.pads = AMessage.pads;
                    for (const pad of FState.pads)
                        TakePadClock(pad);
                }
                BuildPads();
            }
            break;
        case 'positions':
            if (FState)
                TakePositions(AMessage);
            break;
        default:
            break; // replies and events of later versions
        }
    }

    function TakeState(AState, AAccess) {
        if (AAccess === 'control' || AAccess === 'watch')
            FAccess = AAccess;
        else if (AAccess !== undefined || !FState)
            FAccess = 'watch'; // never offer buttons the server did not grant
        FState = {
            on_air: !!AState.on_air,
            link: AState.link || {},
            post: AState.post || {},
            backtime_ms: AState.backtime_ms,
            players: Array.isArray(AState.players) ? AState.players.slice() : [],
            palette: AState.palette || {},
            pads: Array.isArray(AState.pads) ? AState.pads.slice() : []
        };
        if (typeof AState.language === 'string')
            SetLanguage(AState.language);
        FPlayerClocks.clear();
        FPadClocks.clear();
        for (const player of FState.players)
            TakePlayerClock(player);
        for (const pad of FState.pads)
            TakePadClock(pad);
        TakePostClock();
        elSignin.hidden = true;
        elShow.hidden = false;
        elSignout.hidden = false;
        BuildShow();
        StartFrames();
    }

    function ReplaceByNumber(AList, AItem, ATake) {
        const number = Number0(AItem.number);
        const index = AList.findIndex((entry) => Number0(entry.number) === number);
        if (index >= 0)
            AList[index] = AItem;
        else
            AList.push(AItem);
        ATake(AItem);
        if (AList === FState.players)
            BuildPlayers();
        else
            BuildPads();
    }

    function TakePositions(AMessage) {
        if (Array.isArray(AMessage.players)) {
            for (const position of AMessage.players) {
                const player = FState.players.find((p) => Number0(p.number) === Number0(position.number));
                if (!player)
                    continue;
                player.elapsed_ms = position.elapsed_ms;
                player.remaining_ms = position.remaining_ms;
                player.intro_ms_left = position.intro_ms_left;
                TakePlayerClock(player);
            }
        }
        if (Array.isArray(AMessage.pads)) {
            for (const position of AMessage.pads) {
                const pad = FState.pads.find((p) => Number0(p.number) === Number0(position.number));
                if (!pad)
                    continue;
                pad.remaining_ms = position.remaining_ms;
                TakePadClock(pad);
            }
        }
        if (AMessage.post)
            FState.post = AMessage.post;
        if ('backtime_ms' in AMessage)
            FState.backtime_ms = AMessage.backtime_ms;
        if (AMessage.post || 'backtime_ms' in AMessage)
            TakePostClock();
    }

    // ---- Counting on --------------------------------------------------------------------------

    // A player's position as counted now: a playing player moves on at its tempo (positions are
    // in the item's own time), any other stands where it was told.
    function PlayerNow(AClock, ANow) {
        const moved = AClock.running ? Math.max(0, ANow - AClock.at) * AClock.rate : 0;
        return {
            elapsed: AClock.elapsed + moved,
            remaining: Math.max(0, AClock.remaining - moved),
            intro: Math.max(0, AClock.intro - moved)
        };
    }

    function TakePlayerClock(APlayer) {
        const number = Number0(APlayer.number);
        const now = performance.now();
        const running = APlayer.state === 'playing';
        const told = {
            elapsed: Math.max(0, Number0(APlayer.elapsed_ms)),
            remaining: Math.max(0, Number0(APlayer.remaining_ms)),
            intro: Math.max(0, Number0(APlayer.intro_ms_left))
        };
        const rate = 1 + Number0(APlayer.tempo_percent) / 100;
        const old = FPlayerClocks.get(number);
        if (old && old.running && running && old.rate === rate) {
            const counted = PlayerNow(old, now);
            if (Math.abs(counted.remaining - told.remaining) < kResyncMs &&
                Math.abs(counted.intro - told.intro) < kResyncMs)
                return;
        }
        FPlayerClocks.set(number, {...told, at: now, rate: rate > 0 ? rate : 1, running});
    }

    function PadNow(AClock, ANow) {
        const moved = AClock.running ? Math.max(0, ANow - AClock.at) : 0;
        return Math.max(0, AClock.remaining - moved);
    }

    function TakePadClock(APad) {
        const number = Number0(APad.number);
        const now = performance.now();
        const running = !!APad.playing;
        const told = Math.max(0, Number0(APad.remaining_ms));
        const old = FPadClocks.get(number);
        if (old && old.running && running && Math.abs(PadNow(old, now) - told) < kResyncMs)
            return;
        FPadClocks.set(number, {remaining: told, at: now, running});
    }

    function AnyPlayerPlaying() {
        return !!FState && FState.players.some((p) => p.state === 'playing');
    }

    function TakePostClock() {
        const post = FState.post || {};
        const backtime = FState.backtime_ms;
        FPostClock = {
            toPost: Math.max(0, Number0(post.ms_to_post)),
            backtime: backtime === null || backtime === undefined ? null : Number0(backtime),
            at: performance.now(),
            playersRunning: AnyPlayerPlaying()
        };
    }

    // ---- Building the show (on change) --------------------------------------------------------

    function BuildShow() {
        FShownPlayers = '';
        FShownPads = '';
        const control = FAccess === 'control';
        elOptions.hidden = !control;
        elWatchNote.hidden = control;
        elStopAll.hidden = !control;
        elStopAll.textContent = T('stopAll');
        ShowOnAir();
        ShowLink();
        BuildPlayers();
        BuildPads();
        Render(performance.now());
    }

    function ShowOnAir() {
        const on = !!(FState && FState.on_air);
        elOnAir.dataset.on = String(on);
        elOnAirText.textContent = on ? '' : T('offAir');
        elOnAir.hidden = !FState;
        elLink.hidden = !FState;
    }

    function ShowLink() {
        if (!FState) {
            elLink.textContent = '';
            return;
        }
        const link = FState.link || {};
        let text = link.connected ? T('linkUp') : T('linkDown');
        const mode = link.server_mode;
        if (link.connected && typeof mode === 'string' && mode)
            text += ' · ' + mode;
        else if (link.connected && mode === true)
            text += ' · live';
        elLink.textContent = text;
    }

    function Element(ATag, AClass, AText) {
        const element = document.createElement(ATag);
        if (AClass)
            element.className = AClass;
        if (AText !== undefined)
            element.textContent = AText;
        return element;
    }

    function BuildPlayers() {
        const players = FState.players.slice().sort((a, b) => Number0(a.number) - Number0(b.number));
        const key = players.map((p) => Number0(p.number)).join(',') + '|' + FAccess + '|' + FLanguage;
        if (key !== FShownPlayers) {
            FShownPlayers = key;
            FPlayerViews.clear();
            elPlayerList.replaceChildren();
            for (const player of players)
                elPlayerList.append(BuildPlayerCard(Number0(player.number)));
        }
        for (const player of players)
            ShowPlayer(player);
    }

    function BuildPlayerCard(ANumber) {
        const card = Element('article', 'player');
        const nameId = 'player-' + ANumber + '-name';
        card.setAttribute('aria-labelledby', nameId);
        card.dataset.number = String(ANumber);
        const colour = kDeckColours[Math.min(Math.max(ANumber - 1, 0), kDeckColours.length - 1)];
        card.style.setProperty('--deck-colour', colour);
        card.style.setProperty('--deck-text', TextOn(colour));

        const head = Element('div', 'player-head');
        const badge = Element('span', 'player-number', String(ANumber));
        badge.setAttribute('aria-hidden', 'true');
        const name = Element('h3', 'player-name', T('player', ANumber));
        name.id = nameId;
        // Said when it changes (a player starts, pauses, ends), not every second.
        const state = Element('p', 'player-state');
        state.setAttribute('aria-live', 'polite');
        head.append(badge, name, state);

        const artist = Element('p', 'player-artist');
        const title = Element('p', 'player-title');

        const times = Element('div', 'player-times');
        const remainingBox = Element('p', 'player-remaining-box');
        const remainingLabel = Element('span', 'time-label sr-only', T('remaining'));
        const remaining = Element('span', 'player-remaining');
        remaining.setAttribute('role', 'timer');
        remainingBox.append(remainingLabel, remaining);
        const elapsedBox = Element('p', 'player-elapsed');
        const elapsedLabel = Element('span', 'time-label', T('elapsed'));
        const elapsed = Element('span', 'player-elapsed-time');
        elapsedBox.append(elapsedLabel, elapsed);
        const intro = Element('p', 'player-intro');
        times.append(remainingBox, elapsedBox, intro);

        const progress = Element('div', 'progress');
        progress.setAttribute('role', 'progressbar');
        progress.setAttribute('aria-label', T('progress', ANumber));
        progress.setAttribute('aria-valuemin', '0');
        progress.setAttribute('aria-valuemax', '100');
        progress.setAttribute('aria-valuenow', '0');
        const fill = Element('div', 'progress-fill');
        progress.append(fill);

        card.append(head, artist, title, times, progress);

        if (FAccess === 'control') {
            const controls = Element('div', 'player-controls');
            for (const action of ['play', 'pause', 'stop']) {
                const button = Element('button', action, T(action));
                button.type = 'button';
                button.setAttribute('aria-label', T(action + 'Name', ANumber));
                button.dataset.action = action;
                button.addEventListener('click', () => PlayerCommand(ANumber, action));
                controls.append(button);
            }
            card.append(controls);
        }

        FPlayerViews.set(ANumber, {
            card, state, artist, title, remaining, elapsed, intro, progress, fill,
            texts: {remaining: null, elapsed: null, intro: null, ms: null, scale: null, percent: -1, warning: null,
                flash: null}
        });
        return card;
    }

    function ShowPlayer(APlayer) {
        const view = FPlayerViews.get(Number0(APlayer.number));
        if (!view)
            return;
        const state = ['empty', 'loading', 'ready', 'playing', 'paused'].includes(APlayer.state)
            ? APlayer.state : 'empty';
        view.card.dataset.state = state;
        view.card.dataset.kind = String(APlayer.kind || '');
        SetText(view.state, T(state));
        SetText(view.artist, state === 'empty' ? '' : String(APlayer.artist || ''));
        SetText(view.title, state === 'empty' ? '' : String(APlayer.title || ''));
    }

    function SetText(AElement, AText) {
        if (AElement.textContent !== AText)
            AElement.textContent = AText;
    }

    function PadKey(APads) {
        return APads.map((p) => [Number0(p.number), p.name || '', p.colour || ''].join('\u0001')).join('\u0002') +
            '|' + FAccess + '|' + FLanguage;
    }

    function BuildPads() {
        const pads = FState.pads.slice().sort((a, b) => Number0(a.number) - Number0(b.number));
        const paletteName = FState.palette && FState.palette.name ? String(FState.palette.name) : '';
        SetText(elPadsTitle, paletteName ? T('padsOf', paletteName) : T('padsTitle'));
        const key = PadKey(pads);
        if (key !== FShownPads) {
            FShownPads = key;
            FPadViews.clear();
            elPadGrid.replaceChildren();
            for (const pad of pads)
                elPadGrid.append(BuildPad(pad));
        }
        for (const pad of pads) {
            const view = FPadViews.get(Number0(pad.number));
            if (view)
                view.element.dataset.playing = String(!!pad.playing);
        }
    }

    function BuildPad(APad) {
        const number = Number0(APad.number);
        const name = String(APad.name || '');
        const empty = !name;
        const control = FAccess === 'control';
        // With the control token a pad is a button named after its jingle; watching, a plain tile.
        const element = Element(control ? 'button' : 'div', 'pad');
        if (control) {
            element.type = 'button';
            element.disabled = empty;
            element.addEventListener('click', () => Command('/api/v1/pads/' + number + '/fire'));
        }
        element.dataset.number = String(number);
        element.dataset.empty = String(empty);
        const colour = ParseColour(APad.colour);
        if (colour && !empty) {
            element.style.setProperty('--pad-colour', colour);
            element.style.setProperty('--pad-text', TextOn(colour));
        }
        const label = Element('span', 'pad-name', empty ? T('pad', number) : name);
        const time = Element('span', 'pad-time');
        if (empty) {
            const note = Element('span', 'sr-only', ' (' + T('padEmpty') + ')');
            label.append(note);
        }
        element.append(label, time);
        FPadViews.set(number, {element, time, texts: {time: null, flash: null}});
        return element;
    }

    // ---- Frames: the counted times on screen --------------------------------------------------

    function StartFrames() {
        if (!FFrame)
            FFrame = requestAnimationFrame(OnFrame);
    }
    function StopFrames() {
        if (FFrame)
            cancelAnimationFrame(FFrame);
        FFrame = 0;
    }
    function OnFrame(ANow) {
        FFrame = 0;
        if (!FState)
            return;
        Render(performance.now());
        FFrame = requestAnimationFrame(OnFrame);
    }

    function Render(ANow) {
        if (!FState)
            return;
        const flashOn = Math.floor(ANow / kFlashMs) % 2 === 0;
        for (const [number, view] of FPlayerViews) {
            const clock = FPlayerClocks.get(number);
            if (!clock)
                continue;
            const t = PlayerNow(clock, ANow);
            const state = view.card.dataset.state;
            const loaded = state !== 'empty';
            const remainingText = loaded ? DeckTime(t.remaining) : '';
            const elapsedText = loaded ? DeckTime(t.elapsed) : '';
            const introText = loaded && t.intro > 0 ? 'INTRO ' + Math.ceil(t.intro / 1000) : '';
            if (view.texts.remaining !== remainingText) {
                view.texts.remaining = remainingText;
                view.remaining.textContent = remainingText;
            }
            // The counted milliseconds, for whoever compares the page with the window.
            const ms = String(Math.round(t.remaining));
            if (view.texts.ms !== ms) {
                view.texts.ms = ms;
                view.remaining.dataset.ms = ms;
            }
            if (view.texts.elapsed !== elapsedText) {
                view.texts.elapsed = elapsedText;
                view.elapsed.textContent = elapsedText;
            }
            if (view.texts.intro !== introText) {
                view.texts.intro = introText;
                view.intro.textContent = introText;
            }
            const whole = t.elapsed + t.remaining;
            const fraction = whole > 0 ? Math.min(1, t.elapsed / whole) : 0;
            const scale = 'scaleX(' + fraction.toFixed(4) + ')';
            if (view.texts.scale !== scale) {
                view.texts.scale = scale;
                view.fill.style.transform = scale;
            }
            const percent = Math.round(fraction * 100);
            if (view.texts.percent !== percent) {
                view.texts.percent = percent;
                view.progress.setAttribute('aria-valuenow', String(percent));
            }
            const warning = state === 'playing' && view.card.dataset.kind !== 'jingle' && t.remaining <= kDeckWarningMs;
            if (view.texts.warning !== warning) {
                view.texts.warning = warning;
                view.card.dataset.warning = String(warning);
            }
            const flash = warning && !flashOn ? 'off' : 'on';
            if (view.texts.flash !== flash) {
                view.texts.flash = flash;
                view.card.dataset.flash = flash;
            }
        }
        for (const [number, view] of FPadViews) {
            const clock = FPadClocks.get(number);
            const running = !!clock && clock.running;
            const remaining = clock ? PadNow(clock, ANow) : 0;
            const timeText = running ? PadTime(remaining) : '';
            if (view.texts.time !== timeText) {
                view.texts.time = timeText;
                view.time.textContent = timeText;
            }
            const flash = running && remaining <= kPadWarningMs && !flashOn ? 'off' : 'on';
            if (view.texts.flash !== flash) {
                view.texts.flash = flash;
                view.element.dataset.flash = flash;
            }
        }
        RenderPost(ANow, flashOn);
    }

    function RenderPost(ANow, AFlashOn) {
        if (!FPostClock)
            return;
        const passed = Math.max(0, ANow - FPostClock.at);
        const toPost = Math.max(0, FPostClock.toPost - passed);
        const post = FState.post || {};
        const clock = DeckTime(toPost);
        const name = typeof post.name === 'string' ? post.name.trim() : '';
        let text;
        if (name) {
            text = T('countdownLabel', name, clock);
        } else {
            // Without a name the window shows the post's minute; the post is on a whole minute.
            const at = new Date(Math.round((Date.now() + toPost) / 60000) * 60000);
            text = T('countdownMinute', clock, ':' + Two(at.getMinutes()));
        }
        SetText(elCountdown, text);
        const toPostText = String(Math.round(toPost));
        if (elCountdown.dataset.ms !== toPostText)
            elCountdown.dataset.ms = toPostText;
        const seconds = toPost <= 0 ? 0 : Math.ceil(toPost / 1000);
        const look = seconds <= 10 ? (AFlashOn ? 'warning' : 'hidden') : seconds <= 60 ? 'warning' : 'normal';
        if (elCountdown.dataset.look !== look)
            elCountdown.dataset.look = look;

        if (FPostClock.backtime === null) {
            SetText(elBacktime, '');
            elBacktime.removeAttribute('aria-label');
            elBacktime.dataset.over = 'false';
            return;
        }
        // The players' backtime shrinks while one of them plays; the post comes nearer always.
        const backtime = Math.max(0, FPostClock.backtime - (FPostClock.playersRunning ? passed : 0));
        const over = backtime - toPost;
        const backtimeText = BacktimeText(over);
        if (elBacktime.textContent !== backtimeText) {
            elBacktime.textContent = backtimeText;
            const description = over >= 500 ? T('over', backtimeText)
                : over <= -500 ? T('short', backtimeText) : T('onTime');
            elBacktime.setAttribute('aria-label', description);
        }
        elBacktime.dataset.over = String(over >= 500);
    }

    // ---- Commands -----------------------------------------------------------------------------

    let FPendingConfirm = null;

    function PlayerCommand(ANumber, AAction) {
        const path = '/api/v1/players/' + ANumber + '/' + AAction;
        if (!elConfirm.checked) {
            Command(path);
            return;
        }
        FPendingConfirm = path;
        elQuestion.textContent = T(AAction + 'Ask', ANumber);
        if (typeof elDialog.showModal === 'function')
            elDialog.showModal();
        else if (window.confirm(elQuestion.textContent))
            Command(path);
    }

    function CloseConfirm(ARun) {
        const path = FPendingConfirm;
        FPendingConfirm = null;
        if (elDialog.open)
            elDialog.close();
        if (ARun && path)
            Command(path);
    }

    async function Command(APath) {
        if (!FToken || FAccess !== 'control')
            return;
        let response;
        try {
            response = await fetch(APath, {
                method: 'POST',
                headers: {'Authorization': 'Bearer ' + FToken},
                cache: 'no-store',
                credentials: 'omit'
            });
        } catch (e) {
            Notice(T('unreachable'));
            return;
        }
        if (response.ok)
            return; // what changed comes over the WebSocket, as for a key press in the window
        let body = null;
        try { body = await response.json(); } catch (e) { body = null; }
        const message = body && typeof body.message === 'string' && body.message
            ? body.message : T('commandFailed', response.status);
        Notice(message);
        if (response.status === 401) {
            Store(kTokenKey, null);
            FGeneration++;
            FToken = '';
            ShowSignIn(message);
        } else if (response.status === 403 && FState) {
            FAccess = 'watch'; // the token was changed to a watch token
            BuildShow();
        }
    }

    // ---- Start ------------------------------------------------------------------------------------

    elForm.addEventListener('submit', (AEvent) => {
        AEvent.preventDefault();
        const token = elToken.value.trim();
        if (!token) {
            elSigninMessage.textContent = T('emptyToken');
            elToken.focus();
            return;
        }
        FRetryMs = kRetryFirstMs;
        SignIn(token, true);
    });
    elSignout.addEventListener('click', SignOut);
    elStopAll.addEventListener('click', () => Command('/api/v1/pads/stop-all'));
    elConfirm.checked = Stored(kConfirmKey) === '1';
    elConfirm.addEventListener('change', () => Store(kConfirmKey, elConfirm.checked ? '1' : '0'));
    $('confirm-yes').addEventListener('click', () => CloseConfirm(true));
    $('confirm-no').addEventListener('click', () => CloseConfirm(false));
    elDialog.addEventListener('cancel', () => { FPendingConfirm = null; });

    ApplyLanguage();
    const stored = Stored(kTokenKey);
    if (stored) {
        elSignin.hidden = true;
        SetConnection('connecting');
        SignIn(stored, false);
    } else {
        ShowSignIn('');
    }
})();
