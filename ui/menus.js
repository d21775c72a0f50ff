// The page's two drop-downs: settings under the gear, the instructions under the satellite card.
// At most one is open; a click anywhere outside it and its button closes it, and so does Escape,
// which gives the focus back to the button that opened it.
import { elements, show } from './dom.js';

export function menus(document) {
  const el = elements(document, ['settingsBtn', 'settingsMenu', 'satelliteToggleBtn', 'instructionsDropdown']);
  const parts = {
    settings: { menu: el.settingsMenu, button: el.settingsBtn },
    instructions: { menu: el.instructionsDropdown, button: el.satelliteToggleBtn },
  };
  const state = { open: null }; // null, 'settings' or 'instructions'

  function render() {
    for (const [name, { menu, button }] of Object.entries(parts)) {
      const open = state.open === name;
      show(menu, open);
      button.setAttribute('aria-expanded', String(open));
      button.classList.toggle('open', open);
    }
  }

  function setOpen(open) {
    state.open = open;
    render();
  }

  for (const [name, { button }] of Object.entries(parts)) {
    button.addEventListener('click', () => setOpen(state.open === name ? null : name));
  }
  document.addEventListener('click', (e) => {
    if (state.open === null) return;
    const { menu, button } = parts[state.open];
    if (!menu.contains(e.target) && !button.contains(e.target)) setOpen(null);
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || state.open === null) return;
    const { menu, button } = parts[state.open];
    const hadFocus = menu.contains(document.activeElement) || button === document.activeElement;
    setOpen(null);
    if (hadFocus) button.focus();
    e.preventDefault();
  });
  render();

  return { close: () => setOpen(null), isOpen: () => state.open !== null };
}
