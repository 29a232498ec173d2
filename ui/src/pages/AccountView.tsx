import { PagePlaceholder } from './PagePlaceholder';

export function AccountView() {
  return <PagePlaceholder page="account" title="Account" />;
}
