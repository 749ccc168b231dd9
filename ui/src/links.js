// The game's four web links: which configuration key fills which button, loading them, and
// opening one.

export const LINKS = [
  { label: 'Website', key: 'WEBSITE_URL', field: 'website' },
  { label: 'Wiki', key: 'WIKI_URL', field: 'wiki' },
  { label: 'Register', key: 'REGISTER_URL', field: 'register' },
  { label: 'Discord', key: 'DISCORD_INVITE', field: 'discord' },
];

export const emptyLinks = () => Object.fromEntries(LINKS.map(({ field }) => [field, '']));

// Asks for the four addresses at once. All four or none: one failed key leaves every button
// without an address, so the panel never shows a half-configured set.
export async function loadLinks(invoke) {
  try {
    const values = await Promise.all(LINKS.map(({ key }) => invoke('get_config', { key })));
    return Object.fromEntries(LINKS.map(({ field }, i) => [field, values[i]]));
  } catch {
    return null;
  }
}

// Hands a non-empty address to the URL opener without waiting for it; a refusal or a missing
// handler is not the user's concern.
export function openLink(url, openUrl) {
  if (typeof url !== 'string' || url === '') return false;
  openUrl(url).catch(() => {});
  return true;
}
