import { PagePlaceholder } from './PagePlaceholder';

export function HistoryView() {
  return <PagePlaceholder page="history" title="History" />;
}
