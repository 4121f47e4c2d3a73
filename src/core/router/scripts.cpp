// The router's page scripts. Each is a fixed body; the values it needs are
// declared in front of it as JSON literals, so no input can change what it does.
#include "core/router/router.h"

namespace tovak::router {

namespace {

// Shared by the scripts: whether an element is shown on the page.
constexpr const char* kVisibleFn = R"JS(  const shown = (el) => {
    if (!el) return false;
    const st = getComputedStyle(el);
    if (st.display === 'none' || st.visibility === 'hidden' || parseFloat(st.opacity) === 0) return false;
    const r = el.getBoundingClientRect();
    return r.width > 1 && r.height > 1;
  };
  const squash = (s) => String(s || '').replace(/\s+/g, ' ').trim();
)JS";

// Shared by the scripts that click or type: for `ms` milliseconds nothing the
// page does sends a form or data. Submit events are cancelled before the
// page's own listeners see them, form.submit() and requestSubmit() do nothing,
// and fetch, XMLHttpRequest and sendBeacon refuse every method but GET and HEAD.
// Everything is put back when the time is up. On a held page (`holdReport`,
// the hold's control and key) each stop is recorded with the hold's own: its
// method and address, never what it carried.
constexpr const char* kGuardFn = R"JS(  const guardSubmissions = (ms) => {
    const until = Date.now() + ms;
    const active = () => Date.now() < until;
    const reading = (m) => /^(get|head)$/i.test(String(m || 'GET'));
    const control = holdReport ? window[holdReport.control] : undefined;
    const where = (u) => { try { return String(new URL(String(u), location.href)); } catch (e) { return String(u); } };
    let blocked = 0;
    const stop = (method, url) => {
      blocked++;
      if (typeof control !== 'function') return;
      try { control(holdReport.key, 'stopped', String(method || 'GET').toUpperCase(), where(url)); } catch (e) {}
    };
    // Read through the form's own accessors: a field named "action" or
    // "method" shadows them on the form.
    const formGet = (form, name) => {
      try { return Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, name).get.call(form); } catch (e) { return ''; }
    };
    // What a form would send: a submitter's formmethod and formaction come first.
    const stopForm = (form, submitter) => {
      const has = (name) => !!submitter && typeof submitter.hasAttribute === 'function' && submitter.hasAttribute(name);
      const method = has('formmethod') ? submitter.formMethod : formGet(form, 'method');
      if (String(method).toLowerCase() === 'dialog') { blocked++; return; }  // closes a dialog, sends nothing
      stop(method, has('formaction') ? submitter.formAction : formGet(form, 'action'));
    };
    const restore = [];
    const swap = (owner, name, make) => {
      const orig = owner && owner[name];
      if (typeof orig !== 'function') return;
      const wrapped = make(orig);
      owner[name] = wrapped;
      restore.push(() => { if (owner[name] === wrapped) owner[name] = orig; });
    };
    const onSubmit = (e) => {
      if (!active()) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      stopForm(e.target, e.submitter);
    };
    window.addEventListener('submit', onSubmit, true);
    restore.push(() => window.removeEventListener('submit', onSubmit, true));
    const refuse = (orig) => function (submitter) {
      if (active()) { stopForm(this, submitter); return undefined; }
      return orig.apply(this, arguments);
    };
    swap(HTMLFormElement.prototype, 'submit', refuse);
    swap(HTMLFormElement.prototype, 'requestSubmit', refuse);
    swap(window, 'fetch', (orig) => function (input, init) {
      const method = (init && init.method) || (input && typeof input === 'object' && input.method) || 'GET';
      if (active() && !reading(method)) {
        stop(method, input && typeof input === 'object' && 'url' in input ? input.url : input);
        return Promise.reject(new TypeError('Sending is blocked until the user approves'));
      }
      return orig.apply(window, arguments);
    });
    const xhrOpened = new WeakMap();
    swap(XMLHttpRequest.prototype, 'open', (orig) => function (method, url) {
      xhrOpened.set(this, { method, url });
      return orig.apply(this, arguments);
    });
    swap(XMLHttpRequest.prototype, 'send', (orig) => function () {
      const opened = xhrOpened.get(this) || {};
      if (active() && !reading(opened.method)) { stop(opened.method, opened.url); return undefined; }
      return orig.apply(this, arguments);
    });
    swap(Navigator.prototype, 'sendBeacon', (orig) => function (url) {
      if (active()) { stop('POST', url); return false; }
      return orig.apply(this, arguments);
    });
    setTimeout(() => restore.forEach((undo) => undo()), ms);
    return { blocked: () => blocked };
  };
)JS";

// Shared by the scripts that click: whether clicking an element would submit
// a form or act inside the form that holds secrets (a password, card fields,
// a one-time code). A click on anything inside a button presses that button,
// and a click on a label presses the control it labels.
constexpr const char* kUnsafeFn = R"JS(  const secretField = (el) => {
    if (String(el.type || '').toLowerCase() === 'password') return true;
    const ac = String(el.getAttribute('autocomplete') || '').toLowerCase();
    if (/(^|\s)(cc-[a-z-]+|one-time-code|current-password|new-password)(\s|$)/.test(ac)) return true;
    const words = [el.name, el.id, el.getAttribute('placeholder'), el.getAttribute('aria-label')].join(' ');
    return /card.?(num|no)|cc.?num|cvc|cvv|expir|exp.?date/i.test(words);
  };
  const secretForm = (form) => !!form &&
    Array.from(form.elements || []).some((f) => f.tagName === 'INPUT' && secretField(f));
  const submitsForm = (el) => !!el && !!el.form &&
    ((el.tagName === 'BUTTON' && el.type === 'submit') ||
     (el.tagName === 'INPUT' && (el.type === 'submit' || el.type === 'image')));
  const unsafeReason = (el) => {
    const control = el.closest('button') || el;
    const label = el.closest('label');
    if (submitsForm(control) || (label && submitsForm(label.control))) return 'submit_control';
    if (secretForm(control.form || el.closest('form'))) return 'credential_form';
    return '';
  };
)JS";

// Shared by the fill and the trusted retry, so that both press the same
// control: the password field a login fills and the control that sends it.
// A control of another form is never the login's (a search box's "Go", a
// newsletter's "Subscribe"); a control outside the form that names it with
// form="..." is the form's own. Without a form only a button that reads as
// a login will do: any other button of the page could be anything.
constexpr const char* kLoginControlFn = R"JS(  const visible = (el) => !!el && !el.disabled && shown(el);
  const passwordField = () => {
    const all = Array.from(document.querySelectorAll('input[type="password"]'));
    return all.find(visible) || all[0] || null;
  };
  const formOf = (pw) => pw.form || pw.closest('form');
  const submitControlOf = (pw) => {
    const formEl = formOf(pw);
    // Buttons and inputs know their form; anything else belongs where it stands.
    const owned = (el) => ('form' in el ? el.form === formEl
                                        : (formEl ? formEl.contains(el) : !el.closest('form')));
    const submit = Array.from(document.querySelectorAll('input[type="submit"], button[type="submit"]')).find(owned);
    if (submit) return submit;
    const buttons = Array.from(document.querySelectorAll('button, input[type="button"], a[role="button"]'))
      .filter((el) => owned(el) && visible(el));
    const label = (el) => String(el.innerText || el.value || '').trim();
    const login = buttons.find((el) => /로그인|log\s*in|sign\s*in|submit|확인/i.test(label(el)));
    return login || (formEl ? buttons[0] : null) || null;
  };
)JS";

constexpr const char* kPrefillBody = R"JS(  // Credentials are typed only into a page of the origin the route began on,
  // read in this same evaluation so that no navigation can come in between.
  const typing = (typeof uVal === 'string' && uVal.length > 0) || (typeof pVal === 'string' && pVal.length > 0);
  if (typing && (location.origin !== homeOrigin || homeOrigin === 'null')) {
    return { url: location.href, title: document.title, foreign_origin: location.origin };
  }
  const setValue = (el, v) => {
    el.focus();
    const proto = Object.getPrototypeOf(el);
    let desc = proto ? Object.getOwnPropertyDescriptor(proto, 'value') : undefined;
    if (!desc || !desc.set) desc = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
    if (desc && desc.set) desc.set.call(el, v); else el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const pw = passwordField();
  if (!pw) return { found_auth_form: false, url: location.href, title: document.title };
  const formEl = formOf(pw);
  const scope = formEl || document;
  const candidates = Array.from(scope.querySelectorAll(
    'input[type="text"], input[type="email"], input[type="tel"], input:not([type])'))
    // Without a form, a field of another form is not the login's.
    .filter((el) => el !== pw && visible(el) && (formEl || !el.form));
  let userEl = null;
  let best = -1;
  for (const el of candidates) {
    const d = [el.name, el.id, el.placeholder, el.getAttribute('aria-label'), el.autocomplete]
      .map((x) => x || '').join(' ').toLowerCase();
    const score = 10 + (/user|id|login|email|아이디|학번/.test(d) ? 50 : 0);
    if (score > best) { best = score; userEl = el; }
  }
  const submitEl = submitControlOf(pw);
  const userName = userEl ? (userEl.name || userEl.id || userEl.placeholder || 'username') : '';
  const passName = pw.name || pw.id || pw.placeholder || 'password';
  const submitLabel = submitEl
    ? String(submitEl.innerText || submitEl.value || submitEl.getAttribute('aria-label') || 'submit').trim() : '';
  // Typing only: no page handler may send the form while it is being filled.
  if (!doSubmit && typing) guardSubmissions(1000);
  let userFilled = false, userLen = 0;
  if (userEl && typeof uVal === 'string' && uVal.length > 0) {
    setValue(userEl, uVal);
    userFilled = userEl.value === uVal;
    userLen = userEl.value.length;
  }
  let passFilled = false, passLen = 0;
  if (typeof pVal === 'string' && pVal.length > 0) {
    setValue(pw, pVal);
    passFilled = pw.value === pVal;
    passLen = pw.value.length;
  }
  const method = String((submitEl && submitEl.getAttribute('formmethod')) ||
    (formEl ? (formEl.getAttribute('method') || 'get') : '')).toLowerCase();
  let submitted = false;
  if (doSubmit) {
    if (submitEl) {
      submitEl.click();
      submitted = true;
    } else if (formEl) {
      if (typeof formEl.requestSubmit === 'function') formEl.requestSubmit(); else formEl.submit();
      submitted = true;
    }
  }
  return {
    found_auth_form: true,
    url: location.href,
    title: document.title,
    form_method: method,
    username_slot: { field: userName, filled: userFilled, len: userLen },
    password_slot: { field: passName, filled: passFilled, len: passLen },
    submit_slot: { found: !!submitEl || !!formEl, label: submitLabel, submitted },
    hidden: document.visibilityState === 'hidden',
  };
})())JS";

constexpr const char* kSubmitPointBody = R"JS(  const pw = passwordField();
  const control = pw ? submitControlOf(pw) : null;
  if (!visible(control)) return { found: false };
  const centre = () => {
    const r = control.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  };
  const root = document.documentElement;
  let at = centre();
  if (at.x < 0 || at.y < 0 || at.x >= root.clientWidth || at.y >= root.clientHeight) {
    control.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
    at = centre();
  }
  // A pointer there must meet the control itself or a part of it, not a
  // notice or overlay laid over it.
  const hit = document.elementFromPoint(at.x, at.y);
  if (!hit || !control.contains(hit)) return { found: false };
  return { found: true, x: at.x, y: at.y, front: document.visibilityState === 'visible' };
})())JS";

// Words whose control commits to something: English forms matched as whole
// words, Korean stems matched inside a word ("바로구매", "주문하기").
constexpr std::string_view kCommitForms[] = {
    "pay",       "pays",       "paying",      "paid",          "payment",      "payments",   "buy",
    "buys",      "buying",     "bought",      "purchase",      "purchases",    "purchased",  "purchasing",
    "checkout",  "checkouts",  "order",       "orders",        "ordered",      "ordering",   "confirm",
    "confirms",  "confirmed",  "confirming",  "confirmation",  "subscribe",    "subscribes", "subscribed",
    "subscribing", "subscription", "subscriptions"};
constexpr std::string_view kCommitStems[] = {"결제", "구매", "구입", "주문", "구독"};

// Shared by the follow script: the commit word among a target's own words,
// "" when none or when commits are not held back. Words are cut at
// everything that is no letter or digit, after NFC and lower-casing.
constexpr const char* kCommitFn = R"JS(  const commitWordOf = (...texts) => {
    if (!holdCommit) return '';
    const words = texts.join(' ').normalize('NFC').toLowerCase().split(/[^\p{L}\p{N}]+/u).filter((w) => w);
    if (words.join(' ').includes('check out')) return 'check out';
    for (const w of words) {
      if (commitForms.includes(w)) return w;
      const stem = commitStems.find((s) => w.includes(s));
      if (stem) return stem;
    }
    return '';
  };
  // The words an address adds of its own: its path, query and fragment (not
  // its site), decoded.
  const addressWords = (raw) => {
    if (!raw) return '';
    let own = raw;
    try {
      const u = new URL(raw, location.href);
      if (/^https?:$/.test(u.protocol)) own = [u.pathname, u.search, u.hash].join(' ');
    } catch (e) {}
    try { return decodeURIComponent(own); } catch (e) { return own; }
  };
)JS";

constexpr const char* kFollowBody = R"JS(  const candidates = Array.from(document.querySelectorAll('a, button, [role="link"], [role="button"], [onclick]'));
  const here = location.href.split('#')[0];
  let best = null;
  let bestEl = null;
  const skipped = [];
  candidates.forEach((el, index) => {
    const text = squash(el.innerText || el.textContent || '');
    const title = String(el.getAttribute('title') || '').trim();
    const label = String(el.getAttribute('aria-label') || '').trim();
    const imgText = Array.from(el.querySelectorAll('img')).map((i) => i.getAttribute('alt') || '').join(' ').trim();
    const rawHref = String(el.getAttribute('href') || '').trim();
    const href = String((typeof el.href === 'string' && el.href) || el.getAttribute('href') || '').trim();
    const combined = [text, title, label, imgText].join(' ').toLowerCase();
    const addr = href.toLowerCase();
    let score = 0;
    if (text.toLowerCase() === hint) score += 120;
    else if (title.toLowerCase() === hint || label.toLowerCase() === hint) score += 100;
    else if (combined.includes(hint)) score += 70;
    if (addr.includes(hint)) score += 45;
    if (score === 0) return;
    const absolute = href.startsWith('http://') || href.startsWith('https://');
    // A link that only moves within this page ("#", "#top") does its work in
    // its click handler: it is clicked, not opened.
    const inPage = rawHref.startsWith('#') || (href.includes('#') && href.split('#')[0] === here);
    if (shown(el)) score += 15;
    if (absolute) score += 20;
    if (preferLogin && (addr.includes('login') || combined.includes('로그인') || combined.includes('login'))) score += 25;
    // Opening an address sends nothing; only a click can press a control.
    const opens = absolute && !inPage;
    const commit = commitWordOf(text, title, label, imgText, el.tagName === 'INPUT' ? el.value : '',
      addressWords(rawHref), el.getAttribute('onclick') || '');
    // What acting on it does: opening its address, or pressing this control
    // of this page. Neither is done twice in a run.
    const key = opens ? 'open ' + href : JSON.stringify(['click', here, el.tagName, text, title, label, rawHref]);
    const reason = acted.includes(key) ? 'already_acted' : (opens ? '' : unsafeReason(el)) || (commit ? 'commit_word' : '');
    if (reason) {
      skipped.push({ index, score, text: (text || title || label || imgText).slice(0, 80), reason, commit });
      return;
    }
    if (!best || score > best.score) {
      best = {
        index, score,
        tag: el.tagName.toLowerCase(),
        text: text.slice(0, 80),
        title: title.slice(0, 80),
        href: opens ? href : '',
        raw_href: href.slice(0, 200),
        target: el.getAttribute('target') || '',
        key,
      };
      bestEl = el;
    }
  });
  // What would have been chosen but was passed over for safety.
  const passed = skipped
    .filter((c) => !best || c.score > best.score || (c.score === best.score && c.index < best.index))
    .map((c) => (c.reason === 'commit_word' ? { text: c.text, reason: c.reason, word: c.commit }
                                             : { text: c.text, reason: c.reason }));
  if (!best) return passed.length ? { no_match: true, skipped: passed } : null;
  if (passed.length) best.skipped = passed;
  if (!best.href) {
    const guard = guardSubmissions(1000);
    try { bestEl.click(); best.clicked = true; } catch (e) { best.clicked = false; }
    if (guard.blocked() > 0) best.blocked_submission = true;
  }
  return best;
})())JS";

constexpr const char* kVerifyBody = R"JS(  const password = Array.from(document.querySelectorAll('input[type="password"]')).some(shown);
  const errors = Array.from(document.querySelectorAll(
    '[role="alert"], .alert-danger, .alert-error, .loginerrors, .error, .errormsg, .invalid-feedback, .msg_error'))
    .filter(shown).map((el) => squash(el.innerText || el.textContent || '')).filter((t) => t).slice(0, 5);
  const body = squash(document.body ? document.body.innerText : '');
  return {
    final_url: location.href,
    title: document.title,
    ready_state: document.readyState,
    password_field_still_present: password,
    has_logout_or_member_cue: /로그아웃|logout|log\s*out|마이페이지|내\s*강의실|my\s*courses|dashboard/i.test(body),
    errors,
    snippet: body.slice(0, 260),
  };
})())JS";

// Where the tab is and whether it loaded: the HTTP status its server gave the
// document (0 when none is known), and on the browser's error page its error
// code ("net::ERR_..."), once the page shows it.
constexpr const char* kPageStateScript = R"JS((() => {
  const href = location.href;
  let code = '';
  if (href.startsWith('chrome-error:')) {
    const shown = String((document.querySelector('.error-code') || {}).textContent || '');
    const body = document.body ? String(document.body.innerText || '') : '';
    code = ((shown + ' ' + body).match(/\b(?:net::)?ERR_[A-Z0-9_]+\b/) || [''])[0];
    if (code && !code.startsWith('net::')) code = 'net::' + code;
  }
  const nav = performance.getEntriesByType('navigation')[0];
  const status = nav && typeof nav.responseStatus === 'number' ? nav.responseStatus : 0;
  return { url: href, ready_state: document.readyState, error_code: code, http_status: status };
})())JS";

std::string optional_literal(const std::optional<std::string>& v) { return v ? js_string_literal(*v) : "null"; }

// The declaration of where the guard of a held page records its stops: null when not held.
std::string hold_report_literal(const std::optional<web::HoldReporter>& hold) {
    const Json report = hold ? Json{{"control", hold->control}, {"key", hold->key}} : Json(nullptr);
    return "  const holdReport = " + report.dump(-1, ' ', false, Json::error_handler_t::replace) + ";\n";
}

// Reads a non-negative integer; `fallback` for anything else.
uint64_t read_len(const Json& slot) {
    if (!slot.is_object()) return 0;
    auto it = slot.find("len");
    if (it == slot.end()) return 0;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return 0;
}

std::string read_text(const Json& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

std::string js_string_literal(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string build_blind_prefill_script(const std::optional<std::string>& user,
                                       const std::optional<std::string>& password, bool do_submit,
                                       const std::optional<std::string>& home_origin,
                                       const std::optional<web::HoldReporter>& hold) {
    std::string s = "(() => {\n";
    s += "  const uVal = " + optional_literal(user) + ";\n";
    s += "  const pVal = " + optional_literal(password) + ";\n";
    s += std::string("  const doSubmit = ") + (do_submit ? "true" : "false") + ";\n";
    s += "  const homeOrigin = " + optional_literal(home_origin) + ";\n";
    s += hold_report_literal(hold);
    s += kVisibleFn;
    s += kGuardFn;
    s += kLoginControlFn;
    s += kPrefillBody;
    return s;
}

std::string build_follow_script(const std::string& hint, bool prefer_login, const Json& acted, bool hold_commit,
                                const std::optional<web::HoldReporter>& hold) {
    std::string s = "(() => {\n";
    s += "  const hint = (" + js_string_literal(hint) + ").trim().toLowerCase();\n";
    s += std::string("  const preferLogin = ") + (prefer_login ? "true" : "false") + ";\n";
    const Json keys = acted.is_array() ? acted : Json::array();
    s += "  const acted = " + keys.dump(-1, ' ', false, Json::error_handler_t::replace) + ";\n";
    s += std::string("  const holdCommit = ") + (hold_commit ? "true" : "false") + ";\n";
    s += "  const commitForms = " + to_compact(Json(std::vector<std::string>(std::begin(kCommitForms), std::end(kCommitForms)))) + ";\n";
    s += "  const commitStems = " + to_compact(Json(std::vector<std::string>(std::begin(kCommitStems), std::end(kCommitStems)))) + ";\n";
    s += hold_report_literal(hold);
    s += kVisibleFn;
    s += kGuardFn;
    s += kUnsafeFn;
    s += kCommitFn;
    s += kFollowBody;
    return s;
}

const std::string& submit_point_script() {
    static const std::string s = std::string("(() => {\n") + kVisibleFn + kLoginControlFn + kSubmitPointBody;
    return s;
}

const std::string& verification_script() {
    static const std::string s = std::string("(() => {\n") + kVisibleFn + kVerifyBody;
    return s;
}

const std::string& page_state_script() {
    static const std::string s = kPageStateScript;
    return s;
}

Json redacted_slot_record(const std::string& slot, const std::string& field, uint64_t len) {
    return Json{{"slot", slot}, {"field", field}, {"filled", len > 0}, {"len", len}};
}

PrefillOutcome prefill_outcome(const Json& value, bool carried_found) {
    PrefillOutcome out;
    const Json& found = member_or_null(value, "found_auth_form");
    out.found = found.is_boolean() ? found.get<bool>() : carried_found;
    const Json& user = member_or_null(value, "username_slot");
    const Json& pass = member_or_null(value, "password_slot");
    const Json& submit = member_or_null(value, "submit_slot");
    out.submit_label = read_text(submit, "label", "");
    out.submitted = member_or_null(submit, "submitted") == Json(true);
    // Only a form that says it posts keeps its fields out of the address.
    out.get_submission = read_text(value, "form_method", "") != "post";
    out.hidden = member_or_null(value, "hidden") == Json(true);
    if (const Json& origin = member_or_null(value, "foreign_origin"); origin.is_string()) {
        out.foreign_origin = origin.get<std::string>();
    }
    out.step = Json{{"stage", "blind_prefill"},
                    {"ok", out.found},
                    {"slots", Json::array({redacted_slot_record("username", read_text(user, "field", "username"),
                                                                read_len(user)),
                                           redacted_slot_record("password", read_text(pass, "field", "password"),
                                                                read_len(pass))})},
                    {"submit_control", out.submit_label}};
    return out;
}

}  // namespace tovak::router
