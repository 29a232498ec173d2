import { PagePlaceholder } from './PagePlaceholder';

export function OnboardingView() {
  return <PagePlaceholder page="onboarding" title="Welcome" />;
}
