import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { RootView } from './root_view';
import { StoreContext, create_app_store } from './store';

const store = create_app_store();

createRoot(document.getElementById('root')!).render(
  <StoreContext.Provider value={store}>
    <RootView />
  </StoreContext.Provider>,
);
