import { PagePlaceholder } from './PagePlaceholder';

export function SettingsView() {
  return <PagePlaceholder page="settings" title="Settings" />;
}
