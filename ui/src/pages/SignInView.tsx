import { PagePlaceholder } from './PagePlaceholder';

export function SignInView() {
  return <PagePlaceholder page="login" title="Sign in" />;
}
