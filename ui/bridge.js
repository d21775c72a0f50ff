// The page's side of nativeBridge. The program injects the bridge as a user script at document
// start, before any script of the page runs, so it is there from the first line of the page on.

export function bridgeClient(native) {
  return {
    invoke: (command, args) => native.invoke(command, args),

    /** Resolves, once the program listens, with the function that stops listening. */
    listen: (event, onPayload) => native.listen(event, (message) => onPayload(message.payload)),

    openExternal: (url) => native.openExternal(url),

    // Focusing is a courtesy before a dialog; the dialog works without it.
    focus: () => native.focusWindow().catch(() => {}),

    // The error is on the results card already; a dialog that fails adds nothing to fix.
    showError: (text) => native.showMessage(text, { kind: 'error' }).catch((e) => console.warn('error dialog failed:', e)),
  };
}
