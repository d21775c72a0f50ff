// The page's two drop-downs: settings under the gear, the instructions under the satellite card.
// At most one is open, and a click anywhere outside it and its button closes it.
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
  render();

  return { close: () => setOpen(null) };
}
